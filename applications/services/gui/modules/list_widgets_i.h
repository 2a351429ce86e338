#pragma once
// Records and classes of the list-like widgets, and the construction they share.

#include <widget_i.h>

#include "list_widgets.h"

#ifdef __cplusplus
extern "C" {
#endif

// The start all three lists share: the widget and its focus group.
typedef struct {
    Widget base;
    lv_group_t* group;
} ListWidget;

// An item with a cursor: the start submenu and variable items share.
typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
} CursorItem;

struct Menu {
    Widget base;
    lv_group_t* group;
};

struct MenuItem {
    lv_obj_t obj;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
};

struct Submenu {
    Widget base;
    lv_group_t* group;
};

struct SubmenuItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
};

struct VarItemList {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited; // the editor being edited, or none
};

struct VarItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

struct VarItemEditor {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;                  // VarItemFlag bits
    char* suffix;                    // owned, or none
    VarItemSelectorChoices* choices; // owned, or none
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

// The text of the item cursors and of the editors' right arrow in the tiny font.
#define LIST_WIDGET_CURSOR "\xE2\x96\xB9"     // ▹
#define LIST_WIDGET_ARROW_LEFT "\xE2\x97\x83" // ◃

// A list (a ListWidget): a column whose scrolling jumps, and a focus group without
// wrap-around, deleted with the list.
void list_widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void list_widget_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);

// An item: a row, not scrollable, scrolled into view when focused.
void list_item_construct(lv_obj_t* obj);
// A child of an item: an object of `class_p` (a label-based class when `text` is given).
lv_obj_t* list_item_add(lv_obj_t* item, const lv_obj_class_t* class_p, const char* text);
// The FOCUSED and DEFOCUSED events of an item, mirrored on the given parts as their focused
// state; true when the event was one of them.
bool list_item_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count);
// The event handler of a CursorItem: its focus shows on the cursor.
void list_cursor_item_event(const lv_obj_class_t* class_p, lv_event_t* e);

#ifdef __cplusplus
}

// The class of a list: a widget filling its parent.
constexpr lv_obj_class_t list_widget_class(const char* name, uint32_t instance_size) {
    return {.base_class = &widget_lvgl_class,
            .constructor_cb = list_widget_constructor,
            .destructor_cb = list_widget_destructor,
            .event_cb = nullptr,
            .name = name,
            .width_def = LV_PCT(100),
            .height_def = LV_PCT(100),
            .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
            .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
            .instance_size = instance_size,
            .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}

// The class of an item: a plain object as wide as the list, as high as its content.
constexpr lv_obj_class_t list_item_class(const char* name, uint32_t instance_size,
                                         void (*constructor)(const lv_obj_class_t*, lv_obj_t*),
                                         void (*event)(const lv_obj_class_t*, lv_event_t*)) {
    return {.base_class = &lv_obj_class,
            .constructor_cb = constructor,
            .destructor_cb = nullptr,
            .event_cb = event,
            .name = name,
            .width_def = LV_PCT(100),
            .height_def = LV_SIZE_CONTENT,
            .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
            .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
            .instance_size = instance_size,
            .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}

// The class of an item's part that only names it for the themes: a plain label or image
// sized to its content.
constexpr lv_obj_class_t list_part_class(const lv_obj_class_t* base, uint32_t instance_size, const char* name) {
    return {.base_class = base,
            .constructor_cb = nullptr,
            .destructor_cb = nullptr,
            .event_cb = nullptr,
            .name = name,
            .width_def = LV_SIZE_CONTENT,
            .height_def = LV_SIZE_CONTENT,
            .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
            .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
            .instance_size = instance_size,
            .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}
#endif
