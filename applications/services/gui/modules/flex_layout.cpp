/*
 * A widget whose children the library lays out by flex flow. The flow is set once at allocation
 * from FlexLayoutType. The event handler then stretches each child created directly under the
 * layout across the cross axis: full width in a column, full height in a row. By default the
 * layout fills its parent, and freeing it deletes its children with it.
 */
#include "flex_layout.h"

#include <vesk/core/vesk_check.h>
#include <widget_i.h>

struct FlexLayout {
    Widget base;
};

namespace {

// The base class handles the event first, and nothing more runs if it reports the object gone.
// Children are sized only when created, so changing the flow later leaves existing children as
// they are.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    // Creations deeper down bubble up here too; only the layout's own children are placed.
    if(lv_event_get_target_obj(e) != obj) return;
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if(!child) return;
    // The flow is read back from the style, so wrapping or reversed flows set later match neither
    // case and their children keep their own size.
    switch(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN)) {
    case LV_FLEX_FLOW_COLUMN:
        lv_obj_set_width(child, lv_pct(100));
        break;
    case LV_FLEX_FLOW_ROW:
        lv_obj_set_height(child, lv_pct(100));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vesk_check(parent);
    vesk_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = widget_create(&flex_layout_lvgl_class, &parent->obj);
    // The cast works because Row is 0 and Column is 1, the library's LV_FLEX_FLOW_ROW and
    // LV_FLEX_FLOW_COLUMN; no child exists yet, so none misses the stretch.
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(type));
    return reinterpret_cast<FlexLayout*>(obj);
}

Widget* flex_layout_get_base(FlexLayout* flex) {
    vesk_check(flex);
    return &flex->base;
}

void flex_layout_free(FlexLayout* flex) {
    vesk_check(flex);
    lv_obj_delete(&flex->base.obj);
}

} // extern "C"
