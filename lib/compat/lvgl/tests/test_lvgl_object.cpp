// Objects as the GUI's classes use them: class chains, deletion, events and bubbling,
// styles and themes, layout, scrolling, focus and timers.

#include <string>
#include <vector>

#include "lvgl_world.hpp"

using namespace lvgl_test;

namespace {

// Adds nothing to the fixture. Each test builds its own objects in a freshly initialised library.
class LvglObject : public LvglWorld {};

// Log appended by constructors, destructors, class handlers, callbacks and theme callbacks. Each
// test clears it just before the step it checks.
std::vector<std::string> trace;

// The user data holds the C string set by create() or named(). Objects without one report "?".
std::string name_of(lv_obj_t* obj) {
    auto* name = static_cast<const char*>(lv_obj_get_user_data(obj));
    return name ? name : "?";
}

// Logs "delete X" for delete events and "event X" for any other code. X is the current target, so
// a bubbled or parent-directed event names the object that received it.
void record_event(lv_event_t* e) {
    const char* what = lv_event_get_code(e) == LV_EVENT_DELETE ? "delete " : "event ";
    trace.push_back(what + name_of(lv_event_get_current_target_obj(e)));
}

// A base class and a class derived from it that record what runs.
struct Base {
    // Must stay the first member so that an lv_obj_t pointer to the instance can be cast to Base,
    // as the first test does.
    lv_obj_t obj;
    // Nothing writes this. The first test reads it to check that the library zero-fills the whole
    // instance_size.
    int constructed_by;
};

void base_constructor(const lv_obj_class_t*, lv_obj_t*) {
    trace.push_back("construct base");
}
void base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    trace.push_back("destruct base " + name_of(obj));
}
// Runs the parent class's handler first and stops if it does not report OK. Only then does it log
// a value change.
void base_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) trace.push_back("base handler");
}
// Runs after base_constructor, because the library constructs base classes first.
void derived_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    trace.push_back("construct derived");
    // Set in the constructor: the theme must not take it away.
    lv_obj_set_style_pad_left(obj, 7, 0);
}
void derived_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    trace.push_back("destruct derived " + name_of(obj));
}
// Logs before passing the event to the base class, so a value change traces "derived handler" then
// "base handler".
void derived_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) trace.push_back("derived handler");
    lv_obj_event_base(class_p, e);
}

// Width defaults to 100 % of the parent and instance_size reserves room for Base. Theme
// inheritance is off.
const lv_obj_class_t base_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = base_constructor,
    .destructor_cb = base_destructor,
    .event_cb = base_event,
    .name = "base",
    .width_def = lv_pct(100),
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Base),
    .theme_inheritable = 0,
};

// The zero width is taken from the base class (72 on the front screen), while its own height of 20
// wins. Being theme-inheritable makes each theme run once as "base" and again as "derived".
const lv_obj_class_t derived_class = {
    .base_class = &base_class,
    .constructor_cb = derived_constructor,
    .destructor_cb = derived_destructor,
    .event_cb = derived_event,
    .name = "derived",
    .width_def = 0,
    .height_def = 20,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Two-step creation so the name is in place before lv_obj_class_init_obj runs the constructors and
// themes. That way anything those steps trigger can already see it.
lv_obj_t* create(const lv_obj_class_t* class_p, lv_obj_t* parent, const char* name) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_set_user_data(obj, const_cast<char*>(name));
    lv_obj_class_init_obj(obj);
    return obj;
}

// A plain object, named only after lv_obj_create has fully built it.
lv_obj_t* named(lv_obj_t* parent, const char* name) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_user_data(obj, const_cast<char*>(name));
    return obj;
}

// Globals because objects keep pointers to shared styles. The tests that fill them reset them at
// the end.
lv_style_t style_a, style_b, style_focused, style_theme;

// Logs the theme's name and the class it is applied as. Only an exact derived_class match gets
// style_theme, so the pass made as "base" adds nothing.
void theme_records(lv_theme_t* th, lv_obj_t* obj) {
    trace.push_back(std::string(static_cast<const char*>(th->user_data)) + " theme on " + lv_obj_get_class(obj)->name);
    if(lv_obj_check_type(obj, &derived_class)) lv_obj_add_style(obj, &style_theme, 0);
}

} // namespace

TEST_F(LvglObject, ClassesConstructBaseFirstAndDestructDerivedFirst) {
    make_panels();
    in_task([] {
        trace.clear();
        lv_obj_t* scr = lv_screen_active();
        lv_obj_t* obj = create(&derived_class, scr, "d");
        EXPECT_EQ(trace, (std::vector<std::string>{"construct base", "construct derived"}));
        EXPECT_TRUE(lv_obj_check_type(obj, &derived_class));
        // check_type matches only the exact class, while has_class walks the whole base chain.
        EXPECT_FALSE(lv_obj_check_type(obj, &base_class));
        EXPECT_TRUE(lv_obj_has_class(obj, &base_class));
        EXPECT_TRUE(lv_obj_has_class(obj, &lv_obj_class));
        EXPECT_EQ(static_cast<Base*>(static_cast<void*>(obj))->constructed_by, 0); // zero-filled instance
        // Default size: the derived class's height, the base class's width (100 % of 72).
        EXPECT_EQ(lv_obj_get_width(obj), 72);
        EXPECT_EQ(lv_obj_get_height(obj), 20);

        trace.clear();
        // The derived handler runs first and decides when the base handler runs.
        lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        EXPECT_EQ(trace, (std::vector<std::string>{"derived handler", "base handler"}));

        trace.clear();
        lv_obj_delete(obj);
        // Destructors run from the most derived class to the base.
        EXPECT_EQ(trace, (std::vector<std::string>{"destruct derived d", "destruct base d"}));
    });
}

TEST_F(LvglObject, DeletingAParentDeletesItsChildrenDepthFirst) {
    make_panels();
    in_task([] {
        lv_obj_t* scr = lv_screen_active();
        lv_obj_t* parent = create(&base_class, scr, "P");
        lv_obj_t* first = create(&base_class, parent, "C1");
        lv_obj_t* grandchild = create(&base_class, first, "G");
        lv_obj_t* second = create(&base_class, parent, "C2");
        for(lv_obj_t* o : {parent, first, grandchild, second})
            lv_obj_add_event_cb(o, record_event, LV_EVENT_DELETE, nullptr);
        // The screen listens only for child deletion, not for its own deletion.
        lv_obj_add_event_cb(scr, record_event, LV_EVENT_CHILD_DELETED, nullptr);
        lv_obj_set_user_data(scr, const_cast<char*>("S"));
        trace.clear();
        lv_obj_delete(parent);
        // Each object gets its delete event before its children are handled, and its destructor
        // after them. The screen hears once, after P's whole subtree is gone.
        EXPECT_EQ(trace,
                  (std::vector<std::string>{"delete P", "delete C1", "delete G", "destruct base G", "destruct base C1",
                                            "delete C2", "destruct base C2", "destruct base P", "event S"}));
        for(lv_obj_t* o : {parent, first, grandchild, second}) EXPECT_FALSE(lv_obj_is_valid(o));
        EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
    });
}

TEST_F(LvglObject, EventsBubbleAsTheLibraryDefines) {
    make_panels();
    in_task([] {
        lv_obj_t* scr = lv_screen_active();
        lv_obj_t* outer = named(scr, "outer");
        lv_obj_t* inner = named(outer, "inner");
        // The receiving object's name, the original target and the event parameter.
        struct Seen {
            std::string current;
            lv_obj_t* target;
            void* param;
        };
        // Static so the capture-free lambda below can reach it and still convert to a callback
        // pointer.
        static std::vector<Seen> seen;
        seen.clear();
        auto watch = [](lv_event_t* e) {
            seen.push_back(
                {name_of(lv_event_get_current_target_obj(e)), lv_event_get_target_obj(e), lv_event_get_param(e)});
        };
        lv_obj_add_event_cb(outer, watch, LV_EVENT_CHILD_CREATED, nullptr);
        lv_obj_add_event_cb(scr, watch, LV_EVENT_CHILD_CREATED, nullptr);
        lv_obj_set_user_data(scr, const_cast<char*>("screen"));
        // Inner has no watcher, so the first record is outer's. The target is inner, the new
        // object's parent, and the parameter is leaf.
        lv_obj_t* leaf = named(inner, "leaf");
        // Sent to the new child's parent with the child, and always bubbling up.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].current, "outer");
        EXPECT_EQ(seen[0].target, inner);
        EXPECT_EQ(seen[0].param, leaf);
        EXPECT_EQ(seen[1].current, "screen");

        // Other events bubble only from objects with the bubble flag.
        seen.clear();
        lv_obj_add_event_cb(outer, watch, LV_EVENT_CLICKED, nullptr);
        // Neither leaf nor inner has the bubble flag, so outer, the only watcher, sees nothing.
        lv_obj_send_event(leaf, LV_EVENT_CLICKED, nullptr);
        EXPECT_TRUE(seen.empty());
        lv_obj_add_flag(leaf, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_add_flag(inner, LV_OBJ_FLAG_EVENT_BUBBLE);
        // With both flags the click passes leaf, inner, outer. The target stays leaf throughout.
        lv_obj_send_event(leaf, LV_EVENT_CLICKED, nullptr);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].current, "outer");
        EXPECT_EQ(seen[0].target, leaf);
        seen.clear();
        // Inner stops the bubbling, so the click never reaches outer.
        lv_obj_add_event_cb(
            inner, [](lv_event_t* e) { lv_event_stop_bubbling(e); }, LV_EVENT_CLICKED, nullptr);
        lv_obj_send_event(leaf, LV_EVENT_CLICKED, nullptr);
        EXPECT_TRUE(seen.empty());

        // A size change is reported once, with the old coordinates, and does not bubble.
        static std::vector<int32_t> old_widths;
        old_widths.clear();
        // Settles leaf's initial size before the watcher is added, so that first layout is not
        // reported.
        lv_obj_update_layout(leaf);
        lv_obj_add_event_cb(
            leaf, [](lv_event_t* e) { old_widths.push_back(lv_area_get_width(lv_event_get_old_size(e))); },
            LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_set_size(leaf, 30, 5);
        lv_obj_set_size(leaf, 31, 5);
        // Two size changes before a layout pass produce one report. Its old width is the initial
        // default, LV_DPI_DEF.
        lv_obj_update_layout(leaf);
        EXPECT_EQ(old_widths, (std::vector<int32_t>{LV_DPI_DEF}));
        // Setting the same size again reports nothing.
        lv_obj_set_size(leaf, 31, 5);
        lv_obj_update_layout(leaf);
        EXPECT_EQ(old_widths.size(), 1u);
    });
}

TEST_F(LvglObject, EventCallbacksRunAfterPreprocessAndClassHandlers) {
    make_panels();
    in_task([] {
        lv_obj_t* obj = create(&derived_class, lv_screen_active(), "d");
        lv_obj_add_event_cb(
            obj, [](lv_event_t*) { trace.push_back("callback"); }, LV_EVENT_VALUE_CHANGED, nullptr);
        lv_obj_add_event_cb(
            obj, [](lv_event_t*) { trace.push_back("preprocess"); },
            static_cast<lv_event_code_t>(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS), nullptr);
        lv_obj_add_event_cb(
            obj, [](lv_event_t* e) { trace.push_back(*static_cast<std::string*>(lv_event_get_user_data(e))); },
            LV_EVENT_ALL, new std::string("any"));
        trace.clear();
        lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        // The order is the preprocess callback, then the class handlers from derived to base, then
        // ordinary callbacks in the order they were added. The LV_EVENT_ALL callback runs for this
        // code too.
        EXPECT_EQ(trace,
                  (std::vector<std::string>{"preprocess", "derived handler", "base handler", "callback", "any"}));
        // A callback that deletes its object ends the event.
        lv_obj_t* doomed = named(lv_screen_active(), "doomed");
        lv_obj_add_event_cb(
            doomed, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); }, LV_EVENT_CLICKED,
            nullptr);
        lv_obj_add_event_cb(
            doomed, [](lv_event_t*) { trace.push_back("after delete"); }, LV_EVENT_CLICKED, nullptr);
        trace.clear();
        // The first callback deletes doomed, so the second never runs and the send reports an
        // invalid result.
        EXPECT_EQ(lv_obj_send_event(doomed, LV_EVENT_CLICKED, nullptr), LV_RESULT_INVALID);
        EXPECT_TRUE(trace.empty());
    });
}

TEST_F(LvglObject, StylesTakePrecedenceByStateThenRecency) {
    make_panels();
    in_task([] {
        lv_style_init(&style_a);
        lv_style_set_bg_color(&style_a, lv_color_hex(0x110000));
        lv_style_set_text_color(&style_a, lv_color_hex(0x00AA00));
        lv_style_init(&style_b);
        lv_style_set_bg_color(&style_b, lv_color_hex(0x220000));
        lv_style_init(&style_focused);
        lv_style_set_bg_color(&style_focused, lv_color_hex(0x330000));
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* obj = lv_obj_create(parent);
        // Masks to the low 24 bits, 0xRRGGBB, so the alpha byte does not enter the comparisons.
        auto bg = [&] { return lv_color_to_u32(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)) & 0xFFFFFF; };
        EXPECT_EQ(bg(), 0xFFFFFFu); // the default
        lv_obj_add_style(obj, &style_focused, LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &style_a, 0);
        lv_obj_add_style(obj, &style_b, 0);
        EXPECT_EQ(bg(), 0x220000u); // the later style of the same state
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x440000), 0);
        EXPECT_EQ(bg(), 0x440000u); // local beats shared
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        EXPECT_EQ(bg(), 0x330000u); // a more specific state beats the local default
        lv_obj_remove_state(obj, LV_STATE_FOCUSED);
        lv_obj_remove_style(obj, nullptr, LV_PART_MAIN); // every main-part style, local ones too
        EXPECT_EQ(bg(), 0xFFFFFFu);

        // Text colour and font come from the nearest ancestor that sets them; bg does not.
        lv_obj_add_style(parent, &style_a, 0);
        // The label has no text colour of its own, and obj sets none either. It inherits 0x00AA00
        // from parent's style_a.
        lv_obj_t* label = lv_label_create(obj);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(label, LV_PART_MAIN)) & 0xFFFFFF, 0x00AA00u);
        // Background colour is not inherited, so the label keeps the default white even though
        // parent sets one.
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(label, LV_PART_MAIN)) & 0xFFFFFF, 0xFFFFFFu);
        static const lv_font_t* const font = lv_font_get_default();
        // A local null font counts as set, so the label inherits null rather than the default.
        lv_obj_set_style_text_font(parent, nullptr, 0);
        EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), nullptr);
        lv_obj_remove_local_style_prop(parent, LV_STYLE_TEXT_FONT, 0);
        // With the local property removed, lookup falls through to the default font.
        EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), font);
        // A part without the property takes the object's main part first.
        lv_obj_set_style_text_color(label, lv_color_hex(0x123456), 0);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(label, LV_PART_SCROLLBAR)) & 0xFFFFFF, 0x123456u);
        // Empties the global styles so no properties carry over into another test.
        lv_style_reset(&style_a);
        lv_style_reset(&style_b);
        lv_style_reset(&style_focused);
    });
}

TEST_F(LvglObject, ThemesApplyAfterTheConstructorsParentThemeFirst) {
    make_panels();
    in_task([] {
        // Static because the display keeps pointers to the themes after this call.
        static lv_theme_t parent_theme, theme;
        parent_theme = lv_theme_t{};
        theme = lv_theme_t{};
        parent_theme.user_data = const_cast<char*>("parent");
        theme.user_data = const_cast<char*>("own");
        lv_theme_set_apply_cb(&parent_theme, theme_records);
        lv_theme_set_apply_cb(&theme, theme_records);
        // With a parent set, the parent theme's callback runs before the theme's own each time a
        // theme is applied.
        lv_theme_set_parent(&theme, &parent_theme);
        lv_style_init(&style_theme);
        lv_style_set_pad_left(&style_theme, 3);
        lv_style_set_pad_right(&style_theme, 3);
        lv_display_t* disp = lv_display_get_default();
        trace.clear();
        // The empty screen of the display takes the theme at once.
        lv_display_set_theme(disp, &theme);
        EXPECT_EQ(trace, (std::vector<std::string>{"parent theme on obj", "own theme on obj"}));
        trace.clear();
        lv_obj_t* obj = create(&derived_class, lv_screen_active(), "d");
        // An inheritable class is styled as its base class first.
        EXPECT_EQ(trace,
                  (std::vector<std::string>{"construct base", "construct derived", "parent theme on base",
                                            "own theme on base", "parent theme on derived", "own theme on derived"}));
        EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 7); // the constructor's local style
        // Nothing local overrides the theme's pad_right, so its 3 shows.
        EXPECT_EQ(lv_obj_get_style_pad_right(obj, LV_PART_MAIN), 3);
        EXPECT_EQ(lv_theme_get_from_obj(obj), &theme);
        // The other display has no theme.
        lv_obj_t* other = lv_obj_create(lv_display_get_screen_active(lv_display_get_next(disp)));
        EXPECT_EQ(lv_theme_get_from_obj(other), nullptr);
        lv_style_reset(&style_theme);
    });
}

TEST_F(LvglObject, FlexPlacesItemsInRowsAndColumns) {
    make_panels();
    in_task([] {
        // The next display after the default is the 160 × 80 one, which is big enough for these
        // sizes.
        lv_obj_t* column = lv_obj_create(lv_display_get_screen_active(lv_display_get_next(lv_display_get_default())));
        lv_obj_set_size(column, 100, 60);
        lv_obj_set_pos(column, 10, 5);
        lv_obj_set_style_pad_all(column, 2, 0);
        lv_obj_set_style_pad_row(column, 3, 0);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_t* items[3];
        for(int i = 0; i < 3; i++) {
            items[i] = lv_obj_create(column);
            lv_obj_set_size(items[i], 20 + 10 * i, 10);
        }
        lv_obj_set_style_margin_top(items[2], 4, 0);
        lv_area_t c;
        lv_obj_get_coords(items[0], &c);
        // Pads of 2 each side leave a 96-wide content box. Centring the 20-wide item on the cross
        // axis gives 10 + 2 + 38 = 50.
        EXPECT_EQ(c.x1, 10 + 2 + (96 - 20) / 2);
        EXPECT_EQ(c.y1, 5 + 2);
        lv_obj_get_coords(items[1], &c);
        // Each 10-high item is followed by pad_row 3, so the second starts at 5 + 2 + 13 = 20.
        EXPECT_EQ(c.y1, 5 + 2 + 10 + 3);
        lv_obj_get_coords(items[2], &c);
        // The third item's top margin of 4 adds to the gap: 7 + 26 + 4 = 37.
        EXPECT_EQ(c.y1, 5 + 2 + 2 * (10 + 3) + 4);

        // Reversed, the last child comes first; a growing item takes what is left.
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN_REVERSE);
        lv_obj_get_coords(items[2], &c);
        // Reversed, items[2] comes first, still with its margin of 4, at 11.
        EXPECT_EQ(c.y1, 5 + 2 + 4);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_grow(items[1], 1);
        lv_obj_set_style_margin_top(items[2], 0, 0);
        lv_obj_get_coords(items[1], &c);
        // Items of a row are apart by pad_column (0 here), not pad_row.
        EXPECT_EQ(lv_area_get_width(&c), 96 - 20 - 40);
        EXPECT_EQ(c.x1, 10 + 2 + 20);
        // Centred in the 56-high content box: 7 + 23 = 30.
        EXPECT_EQ(c.y1, 5 + 2 + (56 - 10) / 2);

        // A content-sized layout wraps its items and its padding.
        lv_obj_t* row = lv_obj_create(lv_screen_active());
        lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(row, 1, 0);
        lv_obj_set_style_pad_column(row, 2, 0);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        for(int i = 0; i < 3; i++) lv_obj_set_size(lv_obj_create(row), 5, 4 + i);
        // Three 5-wide items, two gaps of 2 and a pad of 1 each side give 21. The height is the
        // tallest item, 6, plus the pads, giving 8.
        EXPECT_EQ(lv_obj_get_width(row), 1 + 5 * 3 + 2 * 2 + 1);
        EXPECT_EQ(lv_obj_get_height(row), 1 + 6 + 1);
    });
}

TEST_F(LvglObject, SizesResolvePercentagesContentAndAlignment) {
    make_panels();
    in_task([] {
        lv_obj_t* box = lv_obj_create(lv_display_get_screen_active(lv_display_get_next(lv_display_get_default())));
        lv_obj_set_size(box, 148, 80);
        lv_obj_set_style_pad_left(box, 4, 0);
        lv_obj_set_style_border_width(box, 1, 0);
        lv_obj_t* half = lv_obj_create(box);
        lv_obj_set_size(half, lv_pct(50), lv_pct(25));
        // 148 minus pad_left 4 and a 1-wide border on each side leaves 142, half of which is 71.
        // The height is 78 / 4 = 19 in integer division.
        EXPECT_EQ(lv_obj_get_width(half), (148 - 4 - 2) / 2);
        EXPECT_EQ(lv_obj_get_height(half), (80 - 2) / 4);
        lv_obj_align(half, LV_ALIGN_BOTTOM_RIGHT, -1, -2);
        // Bottom-right within the 142 × 78 content box with offsets -1, -2: x = 142 - 71 - 1 = 70,
        // y = 78 - 19 - 2 = 57.
        EXPECT_EQ(lv_obj_get_x(half), 148 - 4 - 2 - 71 - 1);
        EXPECT_EQ(lv_obj_get_y(half), 80 - 2 - 19 - 2);
        lv_obj_set_style_translate_y(half, -3, 0);
        // The translation shifts the reported y by -3, to 54.
        EXPECT_EQ(lv_obj_get_y(half), 80 - 2 - 19 - 2 - 3);

        lv_obj_t* fit = lv_obj_create(box);
        lv_obj_set_size(fit, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_all(fit, 2, 0);
        lv_obj_t* inner = lv_obj_create(fit);
        lv_obj_set_size(inner, 10, 6);
        lv_obj_set_pos(inner, 3, 1);
        // The content extends to the child's right edge, 3 + 10, plus 2 padding each side, giving
        // 17. The height is 1 + 6 + 2 + 2 = 11.
        EXPECT_EQ(lv_obj_get_width(fit), 2 + 3 + 10 + 2);
        EXPECT_EQ(lv_obj_get_height(fit), 2 + 1 + 6 + 2);
        lv_obj_set_style_max_width(fit, 12, 0);
        // max_width caps the content-sized width of 17 at 12.
        EXPECT_EQ(lv_obj_get_width(fit), 12);
    });
}

TEST_F(LvglObject, ScrollingMovesTheContentWithinItsBounds) {
    make_panels();
    in_task([] {
        lv_obj_t* box = lv_obj_create(lv_display_get_screen_active(lv_display_get_next(lv_display_get_default())));
        lv_obj_set_size(box, 50, 40);
        lv_obj_t* tall = lv_obj_create(box);
        lv_obj_set_size(tall, 10, 100);
        EXPECT_EQ(lv_obj_get_scroll_top(box), 0);
        // 100 high content in a 40 high box leaves 60 to scroll below.
        EXPECT_EQ(lv_obj_get_scroll_bottom(box), 60);
        // Up from the top is out of range; down goes as far as the content.
        lv_obj_scroll_by_bounded(box, 0, 10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 0);
        lv_obj_scroll_by_bounded(box, 0, -100, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 60);
        // The position relative to the parent ignores scrolling, while the screen coordinates move
        // up by 60.
        EXPECT_EQ(lv_obj_get_y(tall), 0);
        lv_area_t c;
        lv_obj_get_coords(tall, &c);
        EXPECT_EQ(c.y1, -60);
        // The unbounded scroll is not clamped and moves back by 10, to 50.
        lv_obj_scroll_by(box, 0, 10, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 50);

        // An animated scroll announces its animation; a handler that zeroes its duration makes
        // the scroll jump.
        static int begins = 0, ends = 0;
        lv_obj_add_event_cb(
            box,
            [](lv_event_t* e) {
                begins++;
                if(lv_anim_t* a = lv_event_get_scroll_anim(e)) lv_anim_set_duration(a, 0);
            },
            LV_EVENT_SCROLL_BEGIN, nullptr);
        lv_obj_add_event_cb(
            box, [](lv_event_t*) { ends++; }, LV_EVENT_SCROLL_END, nullptr);
        lv_obj_scroll_by(box, 0, 20, LV_ANIM_ON);
        // The zeroed duration makes the 20-step scroll land at once on 50 - 20 = 30. Begin and end
        // fire once each, and no animation remains.
        EXPECT_EQ(lv_obj_get_scroll_y(box), 30);
        EXPECT_EQ(begins, 1);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(lv_anim_count_running(), 0u);
    });
}

TEST_F(LvglObject, AnimatedScrollsRunOnTheTimerHandler) {
    make_panels();
    // Declared outside the tasks so the second task sees the object the first created.
    lv_obj_t* box = nullptr;
    in_task([&] {
        box = lv_obj_create(lv_display_get_screen_active(lv_display_get_next(lv_display_get_default())));
        lv_obj_set_size(box, 50, 40);
        lv_obj_set_size(lv_obj_create(box), 10, 100);
        // Animated, so the scroll position does not change until the timer handler drives the
        // animation.
        lv_obj_scroll_by(box, 0, -40, LV_ANIM_ON);
        EXPECT_TRUE(lv_obj_is_scrolling(box));
    });
    in_task([&] {
        // Runs the handler while about 500 ms of tick time passes, until the animation reaches 40
        // and the object stops scrolling.
        for(int i = 0; i < 50; i++) {
            lv_timer_handler();
            vesk_delay_ms(10);
        }
        EXPECT_EQ(lv_obj_get_scroll_y(box), 40);
        EXPECT_FALSE(lv_obj_is_scrolling(box));
    });
}

TEST_F(LvglObject, GroupsMoveTheFocusedState) {
    make_panels();
    in_task([] {
        lv_obj_t* scr = lv_screen_active();
        lv_group_t* group = lv_group_create();
        // Without wrap, moving past the last member leaves the focus where it is.
        lv_group_set_wrap(group, false);
        lv_obj_t* a = named(scr, "a");
        lv_obj_t* b = named(scr, "b");
        for(lv_obj_t* o : {a, b}) {
            // Registered for every code, but the callback logs only focus and defocus events.
            lv_obj_add_event_cb(
                o,
                [](lv_event_t* e) {
                    const lv_event_code_t code = lv_event_get_code(e);
                    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
                    trace.push_back((code == LV_EVENT_FOCUSED ? "focused " : "defocused ") +
                                    name_of(lv_event_get_current_target_obj(e)));
                },
                LV_EVENT_ALL, nullptr);
        }
        trace.clear();
        lv_group_add_obj(group, a);
        lv_group_add_obj(group, b);
        // The first object added to an empty group is focused at once.
        EXPECT_EQ(lv_group_get_focused(group), a);
        EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
        lv_group_focus_next(group);
        EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_FOCUSED));
        lv_group_focus_next(group); // no wrap: stays
        EXPECT_EQ(lv_group_get_focused(group), b);
        lv_group_set_editing(group, true);
        EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_EDITED));
        EXPECT_EQ(trace, (std::vector<std::string>{"focused a", "defocused a", "focused b"}));
        // The focused object's deletion moves the focus on.
        lv_obj_delete(b);
        // Deleting the focused object passes the focus to the remaining member.
        EXPECT_EQ(lv_group_get_focused(group), a);
        lv_group_delete(group);
        // Deleting the group detaches its members.
        EXPECT_EQ(lv_obj_get_group(a), nullptr);
    });
}

TEST_F(LvglObject, TimersRunWhenDueAndReportTheNextDeadline) {
    static int runs = 0;
    in_task([] {
        // The tick advances only by hand here.
        lv_tick_set_cb(nullptr);
        runs = 0;
        lv_timer_t* timer = lv_timer_create(
            [](lv_timer_t* t) { runs += *static_cast<int*>(lv_timer_get_user_data(t)); }, 30, new int(1));
        lv_timer_set_repeat_count(timer, 3);
        // The handler returns the milliseconds until the next timer is due: 30 at the start and 1
        // after 29 have passed.
        EXPECT_EQ(lv_timer_handler(), 30u);
        lv_tick_inc(29);
        EXPECT_EQ(lv_timer_handler(), 1u);
        EXPECT_EQ(runs, 0);
        lv_tick_inc(1);
        // At exactly 30 ms the timer runs once, and the next deadline is 30 again.
        EXPECT_EQ(lv_timer_handler(), 30u);
        EXPECT_EQ(runs, 1);
        lv_timer_pause(timer);
        lv_tick_inc(100);
        // A paused timer does not run, even after 100 ms.
        lv_timer_handler();
        EXPECT_EQ(runs, 1);
        lv_timer_resume(timer);
        // ready makes the timer run at the next handler call without waiting for its period.
        lv_timer_ready(timer);
        lv_timer_handler();
        EXPECT_EQ(runs, 2);
        lv_tick_inc(30);
        lv_timer_handler();
        // This third run uses up the repeat count of 3.
        EXPECT_EQ(runs, 3);
        // After its repeat count the timer has deleted itself.
        for(lv_timer_t* t = lv_timer_get_next(nullptr); t; t = lv_timer_get_next(t)) EXPECT_NE(t, timer);
        lv_tick_inc(100);
        lv_timer_handler();
        EXPECT_EQ(runs, 3);
    });
}

TEST_F(LvglObject, PeriodicHandlerRefreshesDisplaysEveryPeriod) {
    make_panels();
    in_task([] { lv_obj_create(lv_screen_active()); });
    // The refresh timers flush the first frame once their period has passed.
    in_task([this] {
        // Steps about 1 ms per pass, up to 20 passes, and stops once the front panel has seen a
        // flush.
        for(int i = 0; i < 20 && front.flushed.empty(); i++) {
            lv_timer_periodic_handler();
            vesk_delay_ms(1);
        }
        EXPECT_EQ(front.flushed.size(), 1u);
        // The back panel flushed in the same passes even though only the front one ends the loop.
        EXPECT_EQ(back.flushed.size(), 1u);
        // The flush waited at least one refresh period of tick time.
        EXPECT_GE(vesk_get_tick(), static_cast<uint32_t>(LV_DEF_REFR_PERIOD));
    });
}
