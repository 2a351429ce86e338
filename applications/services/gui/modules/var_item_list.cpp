// The variable-item list, its items (cursor, label, editor) and the editor (value between
// two arrows).

#include <stdlib.h>

#include <lv_fonts.h>

#include "list_widgets_i.h"

namespace {

// Each item is a cursor, a label that wraps and grows into the free width, and an editor on the
// right.
void var_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<VarItem*>(obj);
    list_item_construct(obj);
    item->cursor = list_item_add(obj, &var_item_cursor_lvgl_class, LIST_WIDGET_CURSOR);
    item->label = list_item_add(obj, &lv_label_class, "");
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    // No text is given, so the editor's own constructor builds its arrows. The cast holds because
    // the editor class allocates a VarItemEditor.
    item->editor = reinterpret_cast<VarItemEditor*>(list_item_add(obj, &var_item_editor_lvgl_class, nullptr));
}

// The editor is a row that never scrolls: the left arrow, the value text, then the right arrow.
void var_item_editor_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // The tiny font has the small triangles; the others show plain brackets.
    const bool tiny = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = list_item_add(obj, &var_item_arrow_lvgl_class, tiny ? LIST_WIDGET_ARROW_LEFT : "<");
    editor->text = list_item_add(obj, &lv_label_class, "");
    // The right arrow reuses the cursor's glyph.
    editor->arrow_right = list_item_add(obj, &var_item_arrow_lvgl_class, tiny ? LIST_WIDGET_CURSOR : ">");
}

void var_item_editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    // Freeing a null suffix does nothing, so an editor without one is fine here.
    free(editor->suffix);
    editor->suffix = nullptr;
    if(VarItemSelectorChoices* choices = editor->choices) {
        // Each of the count texts is freed first, then the array, then the record holding them.
        for(uint32_t i = 0; i < choices->count; i++) free(choices->text[i]);
        free(choices->text);
        free(choices);
        editor->choices = nullptr;
    }
}

} // namespace

extern "C" {

const lv_obj_class_t var_item_list_lvgl_class = list_widget_class("widget-var-item-list", sizeof(VarItemList));

const lv_obj_class_t var_item_lvgl_class =
    list_item_class("var-item", sizeof(VarItem), var_item_constructor, list_cursor_item_event);

// The editor class is written out in full because it needs a destructor, and list_item_class
// always sets none. It is sized to its content instead of spanning the list.
const lv_obj_class_t var_item_editor_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_editor_constructor,
    .destructor_cb = var_item_editor_destructor,
    .event_cb = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The cursor and arrows get classes of their own only so that themes can style them separately.
const lv_obj_class_t var_item_cursor_lvgl_class =
    list_part_class(&lv_label_class, sizeof(lv_label_t), "var-item-cursor");
const lv_obj_class_t var_item_arrow_lvgl_class = list_part_class(&lv_label_class, sizeof(lv_label_t), "var-item-arrow");

} // extern "C"
