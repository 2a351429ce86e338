/*
 * Declares the selector bit layout, the enums that style values take and one list of every
 * built-in property, which the header expands twice: once into the property ids and once into
 * typed setters and getters. Each accessor packs its value into the lv_style_value_t member named
 * in the list. It then calls one generic function: lv_style_set_prop for a shared style,
 * lv_obj_set_local_style_prop for an object's local style, or lv_obj_get_style_prop to read.
 * Adding a row to the list is enough to get an id and all three accessors for a new property. The
 * shorthands at the end fan one call out to several of those accessors.
 */
#pragma once
// Styles: sets of properties that objects take through a selector (part and state), and
// the objects' local styles. Every property below gets three functions:
//   void lv_style_set_<name>(lv_style_t* style, T value);
//   void lv_obj_set_style_<name>(lv_obj_t* obj, T value, lv_style_selector_t selector);
//   T lv_obj_get_style_<name>(const lv_obj_t* obj, lv_part_t part);
// for example lv_style_set_text_color, lv_obj_set_style_pad_row, lv_obj_get_style_text_font.

#include "lv_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declared here so the prototypes below can take objects and fonts without their definitions;
// lv_obj.h, which defines the object, includes this header itself.
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_font_t lv_font_t;

// States fill the low 16 bits of a selector and parts bits 16 to 23, which is what
// lv_obj_style_get_selector_state (mask 0xFFFF) and lv_obj_style_get_selector_part (mask 0xFF0000)
// split apart. For example, LV_PART_INDICATOR | LV_STATE_PRESSED is 0x020020, which splits into
// part 0x020000 and state 0x0020.
typedef uint16_t lv_state_t;
typedef uint32_t lv_part_t;
enum {
    // Zero, like LV_PART_MAIN, so a selector of 0 names the main part in the default state.
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    // The user states take the top four bits of the 16-bit state; 0x0100 to 0x0800 are not given
    // names here.
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    // All sixteen state bits; paired with LV_PART_ANY it is the selector lv_obj_remove_style
    // treats as matching any selector.
    LV_STATE_ANY = 0xFFFF,

    // Parts and states share one enumeration, so that selectors combine them with "|".
    LV_PART_MAIN = 0x000000,
    // Parts are numbers in the third byte, not single bits: LV_PART_KNOB (0x030000) equals
    // SCROLLBAR | INDICATOR. Two parts therefore cannot be ORed into one selector; a selector
    // holds one part and any set of states.
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    // Numbers 0x07 and below in the part byte are used or left free by the named parts; any part a
    // widget defines for itself starts here.
    LV_PART_CUSTOM_FIRST = 0x080000,
    // Wildcard part; it survives the 0xFF0000 mask unchanged, so lv_obj_style_get_selector_part
    // returns it as 0x0F0000.
    LV_PART_ANY = 0x0F0000,
};

// A part ORed with a state.
typedef uint32_t lv_style_selector_t;

// Stored through the align property's num member, so the order of this list is the stored value.
// LV_ALIGN_DEFAULT is 0.
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

// Kept in the bg_grad_dir property as a plain number; NONE is 0.
typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

// Sides are single bits that combine: FULL (0x0F) is the four sides ORed. INTERNAL (0x10) is a
// separate bit that FULL does not include.
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

// Stored in the inheritable text_align property, so a child without its own value takes its
// parent's.
typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

// The value of the layout property (a uint16_t), which lv_obj_set_layout sets.
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
    LV_LAYOUT_GRID = 2,
} lv_layout_t;

// Flex flows are built from these bits, and bit 1 is unused. For example, COLUMN_WRAP_REVERSE is
// 0x01 | 0x04 | 0x08 = 0x0D, and testing flow & LV_FLEX_WRAP tells whether any flow wraps.
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

// One enum serves the flex_main_place, flex_cross_place and flex_track_place properties, the three
// arguments of lv_obj_set_flex_align.
typedef enum {
    LV_FLEX_ALIGN_START = 0,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

// Property flags: inherited from the parent when not set; changes the layout.
#define LV_STYLE_PROP_FLAG_INHERITABLE 0x01
// lv_style_prop_get_flags returns these ORed together. text_font has both, 0x03, while the colours
// and opacities have 0.
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE 0x02

// PROP(name, NAME, C type, value member, flags)
#define LV_STYLE_PROPERTIES(PROP)                                                                                      \
    PROP(width, WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                                 \
    PROP(min_width, MIN_WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                         \
    PROP(max_width, MAX_WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                         \
    PROP(height, HEIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                               \
    PROP(min_height, MIN_HEIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                       \
    PROP(max_height, MAX_HEIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                       \
    PROP(x, X, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                                         \
    PROP(y, Y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                                         \
    PROP(align, ALIGN, lv_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                              \
    PROP(translate_x, TRANSLATE_X, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                     \
    PROP(translate_y, TRANSLATE_Y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                     \
    PROP(pad_top, PAD_TOP, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP(pad_bottom, PAD_BOTTOM, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                       \
    PROP(pad_left, PAD_LEFT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                           \
    PROP(pad_right, PAD_RIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                         \
    PROP(pad_row, PAD_ROW, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP(pad_column, PAD_COLUMN, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                       \
    PROP(margin_top, MARGIN_TOP, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                       \
    PROP(margin_bottom, MARGIN_BOTTOM, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                 \
    PROP(margin_left, MARGIN_LEFT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                     \
    PROP(margin_right, MARGIN_RIGHT, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                   \
    PROP(bg_color, BG_COLOR, lv_color_t, color, 0)                                                                     \
    PROP(bg_opa, BG_OPA, lv_opa_t, num, 0)                                                                             \
    PROP(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color, 0)                                                           \
    PROP(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num, 0)                                                              \
    PROP(border_color, BORDER_COLOR, lv_color_t, color, 0)                                                             \
    PROP(border_opa, BORDER_OPA, lv_opa_t, num, 0)                                                                     \
    PROP(border_width, BORDER_WIDTH, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                   \
    PROP(border_side, BORDER_SIDE, lv_border_side_t, num, 0)                                                           \
    PROP(radius, RADIUS, int32_t, num, 0)                                                                              \
    PROP(opa, OPA, lv_opa_t, num, 0)                                                                                   \
    PROP(text_color, TEXT_COLOR, lv_color_t, color, LV_STYLE_PROP_FLAG_INHERITABLE)                                    \
    PROP(text_opa, TEXT_OPA, lv_opa_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)                                            \
    PROP(text_font, TEXT_FONT, const lv_font_t*, ptr,                                                                  \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                            \
    PROP(text_letter_space, TEXT_LETTER_SPACE, int32_t, num,                                                           \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                            \
    PROP(text_line_space, TEXT_LINE_SPACE, int32_t, num,                                                               \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                            \
    PROP(text_align, TEXT_ALIGN, lv_text_align_t, num,                                                                 \
         LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                            \
    PROP(image_opa, IMAGE_OPA, lv_opa_t, num, 0)                                                                       \
    PROP(image_recolor, IMAGE_RECOLOR, lv_color_t, color, 0)                                                           \
    PROP(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, num, 0)                                                       \
    PROP(layout, LAYOUT, uint16_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                              \
    PROP(flex_flow, FLEX_FLOW, lv_flex_flow_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                  \
    PROP(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                     \
    PROP(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                   \
    PROP(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                   \
    PROP(flex_grow, FLEX_GROW, uint8_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)

// The properties are numbered in list order from 1, after LV_STYLE_PROP_INV = 0: width is 1,
// min_width is 2 and flex_grow is 46. That makes LV_STYLE_LAST_BUILT_IN_PROP 47. Inserting or
// moving a row renumbers every property after it, so stored ids must not outlive such a change.
typedef enum {
    LV_STYLE_PROP_INV = 0,
// Expands each row to LV_STYLE_<NAME> followed by a comma, so the list drops straight into the
// enumeration.
#define LV_STYLE_ENUM_ENTRY(name, NAME, type, member, flags) LV_STYLE_##NAME,
    LV_STYLE_PROPERTIES(LV_STYLE_ENUM_ENTRY)
#undef LV_STYLE_ENUM_ENTRY
        LV_STYLE_LAST_BUILT_IN_PROP,
    // Wildcard id; it stays distinct from the built-in ids while the list holds fewer than 255
    // rows.
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_t;

// A property uses only the member named in its list row. Numbers, enums and opacities are widened
// into num, the font goes in ptr and colours in color. A getter reads back that same member, so a
// value set through another member is not meaningful.
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

// One property with its value; a style keeps prop_cnt of these in props.
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

// prop_cnt is 16 bits, so one style holds at most 65535 properties; lv_style_init leaves it with
// none.
typedef struct {
    lv_style_const_prop_t* props;
    uint16_t prop_cnt;
} lv_style_t;

// NOT_FOUND is 0, so the result also works as a false or true test.
typedef enum {
    LV_STYLE_RES_NOT_FOUND = 0,
    LV_STYLE_RES_FOUND = 1,
} lv_style_res_t;

// A style starts empty; lv_style_reset also frees what its properties took.
void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
// The generic setter that every lv_style_set_<name> calls with the property's id and packed value.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
// True when the style holds no properties, as it does right after lv_style_init.
bool lv_style_is_empty(const lv_style_t* style);
// Returns the flags column of the property's list row, as a combination of the LV_STYLE_PROP_FLAG_
// bits.
uint8_t lv_style_prop_get_flags(lv_style_prop_t prop);
// The value an object has when no style sets the property (the class's default size aside).
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

// Stores the value in the object's local style for this selector; local styles come first in the
// object's style precedence.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
// Removes one local property for this selector; the bool is the function's result.
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
// The value in force for the object's current state, with inheritance and defaults applied.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);

// For each row, generates a setter for a style, a setter for an object's local style and a getter,
// all through the row's union member. For example, lv_obj_set_style_pad_row(obj, 8, 0) writes
// v.num = 8 and sets LV_STYLE_PAD_ROW locally for the main part in the default state.
// lv_obj_get_style_text_font reads .ptr and casts it back to const lv_font_t*.
#define LV_STYLE_ACCESSORS(name, NAME, type, member, flags)                                                            \
    static inline void lv_style_set_##name(lv_style_t* style, type value) {                                            \
        lv_style_value_t v;                                                                                            \
        v.member = value;                                                                                              \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                                                                  \
    }                                                                                                                  \
    static inline void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {              \
        lv_style_value_t v;                                                                                            \
        v.member = value;                                                                                              \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, selector);                                                \
    }                                                                                                                  \
    static inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                                  \
        return (type)lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME).member;                                         \
    }
// Generates the accessors for every row; the shorthands below call them, so this expansion has to
// come first.
LV_STYLE_PROPERTIES(LV_STYLE_ACCESSORS)
#undef LV_STYLE_ACCESSORS

// Shorthands over several properties.
static inline void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    // Sets width and height as two separate properties, so either can later be removed or
    // overridden on its own.
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}
// Left and right padding get the same value.
static inline void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
// Top and bottom padding get the same value.
static inline void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
// Built from the two shorthands above, so it sets four padding properties.
static inline void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}
// Sets pad_row and pad_column, which are layout properties, to one value.
static inline void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
// Left and right margins get the same value.
static inline void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}
// Top and bottom margins get the same value.
static inline void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
// Built from the two margin shorthands above, so it sets four margin properties.
static inline void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}
// Sets two local properties under the same selector, so both apply to the same part and state.
static inline void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}
// Local left and right padding under one selector.
static inline void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
// Local top and bottom padding under one selector.
static inline void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
// Composed from the horizontal and vertical helpers above, giving four local padding properties.
static inline void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_hor(obj, value, selector);
    lv_obj_set_style_pad_ver(obj, value, selector);
}
// Local row and column padding, both under the given selector.
static inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
// This header has no horizontal or vertical margin shorthand for objects, so all four margin
// setters are called directly.
static inline void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

#ifdef __cplusplus
}
#endif
