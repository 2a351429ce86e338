// The widget modules on the displays: canvas drawing passes and their pixels, labels, flex
// layouts, what deleting them releases, the list widgets' construction, colours and misuse.

#include <cstring>
#include <string>

#include <canvas.h>
#include <color.h>
#include <flex_layout.h>
#include <label.h>
#include <list_widgets_i.h>
#include <vesk/core/vesk_memmgr.h>

#include "gui_world.hpp"

namespace gui_test {
namespace {

// The booted world plus helpers for the front main root, each display's theme font and a full-size
// front canvas.
class Widgets : public GuiWorld {
protected:
    lv_obj_t* front_screen() { return root_obj(GuiLayerIdMain, GuiDisplayIdFront); }

    // The theme's normal font as seen from the display's main root; the two displays get different
    // fonts.
    const lv_font_t* font_of(GuiDisplayId display) {
        return lv_theme_get_font_normal(root_obj(GuiLayerIdMain, display));
    }

    // A fresh 72 x 16 canvas on the front display, its pixels shown after a settle.
    Canvas* front_canvas() {
        // Created under the lock; its pixels reach the display only after a settle.
        Canvas* canvas = nullptr;
        locked([&] { canvas = canvas_alloc(root(GuiLayerIdMain, GuiDisplayIdFront), 72, 16); });
        return canvas;
    }

    // Widget handles are read as library objects by a plain cast.
    static lv_obj_t* obj(void* widget) { return static_cast<lv_obj_t*>(widget); }
};

// Each hex value is split into its red, green and blue bytes; the last row has three distinct
// bytes, so swapped channels would show.
TEST_F(Widgets, ColoursAreReadAsRedGreenBlue) {
    in_task([] {
        const struct {
            uint32_t hex;
            uint8_t r, g, b;
        } rows[] = {{0xFFFFFF, 255, 255, 255},
                    {0x000000, 0, 0, 0},
                    {0x008C14, 0, 140, 20},
                    {0x8C000A, 140, 0, 10},
                    {0x123456, 0x12, 0x34, 0x56}};
        for(const auto& row : rows) {
            const Color c = color_hex_to_rgb(row.hex);
            EXPECT_EQ(c.r, row.r) << std::hex << row.hex;
            EXPECT_EQ(c.g, row.g) << std::hex << row.hex;
            EXPECT_EQ(c.b, row.b) << std::hex << row.hex;
        }
    });
}

// Checks that the canvas takes its buffer's size, sits at (0, 0), has its scrollbar off and has no
// style attached.
TEST_F(Widgets, CanvasIsSizedToItsBufferAtTheScreensCorner) {
    Canvas* canvas = front_canvas();
    locked([&] {
        EXPECT_EQ(lv_obj_get_width(obj(canvas)), 72);
        EXPECT_EQ(lv_obj_get_height(obj(canvas)), 16);
        EXPECT_EQ(lv_obj_get_x(obj(canvas)), 0);
        EXPECT_EQ(lv_obj_get_y(obj(canvas)), 0);
        EXPECT_EQ(lv_obj_get_scrollbar_mode(obj(canvas)), LV_SCROLLBAR_MODE_OFF);
        EXPECT_EQ(obj(canvas)->style_cnt, 0u) << "no theme style";
    });
}

// Draws one rectangle per row on a cleared canvas and checks which front pixels take the line and
// fill colours.
TEST_F(Widgets, RectanglesCoverTheirPixelsWithBorderAndFill) {
    Canvas* canvas = front_canvas();
    // Each row gives the line and fill colours, whether to fill, the line width and the pixels
    // expected in each colour.
    const struct {
        uint32_t line;
        uint32_t fill_colour;
        bool fill;
        int32_t line_width;
        Pixels line_pixels;
        Pixels fill_pixels;
    } rows[] = {
        // One colour for both: exactly (1, 8) to (5, 13).
        {0x00FF00, 0x00FF00, true, 1, rect_pixels(1, 8, 5, 13), {}},
        // A ring of the line colour around the fill.
        {0x0000FF, 0xFF0000, true, 1,
         joined(
             {rect_pixels(1, 8, 5, 8), rect_pixels(1, 13, 5, 13), rect_pixels(1, 9, 1, 12), rect_pixels(5, 9, 5, 12)}),
         rect_pixels(2, 9, 4, 12)},
        // Without fill the inside stays as it was (cleared: black).
        {0x0000FF,
         0xFF0000,
         false,
         1,
         joined(
             {rect_pixels(1, 8, 5, 8), rect_pixels(1, 13, 5, 13), rect_pixels(1, 9, 1, 12), rect_pixels(5, 9, 5, 12)}),
         {}},
        // A border two pixels wide leaves a 1 x 2 inside.
        {0x0000FF, 0xFF0000, true, 2,
         joined({rect_pixels(1, 8, 5, 9), rect_pixels(1, 12, 5, 13), rect_pixels(1, 10, 2, 11),
                 rect_pixels(4, 10, 5, 11)}),
         rect_pixels(3, 10, 3, 11)},
    };
    // Each row clears the canvas inside its own pass, so no row leaves pixels for the next.
    for(const auto& row : rows) {
        locked([&] {
            canvas_draw_begin(canvas);
            canvas_clear(canvas);
            canvas_set_line_color(canvas, color_hex_to_rgb(row.line));
            canvas_set_fill_color(canvas, color_hex_to_rgb(row.fill_colour));
            canvas_set_line_width(canvas, row.line_width);
            // x, y, width, height: 5 wide from x 1 covers columns 1 to 5, 6 high from y 8 covers
            // rows 8 to 13.
            canvas_draw_rect(canvas, 1, 8, 5, 6, row.fill);
            canvas_draw_end(canvas);
        });
        settle();
        ASSERT_EQ(frames.front.size(), 1u);
        const Frame& f = last_front();
        EXPECT_EQ(front_pixels_of(f, row.line), row.line_pixels) << std::hex << row.line;
        // When both colours match, the filled pixels are already counted in line_pixels.
        if(row.line != row.fill_colour) {
            EXPECT_EQ(front_pixels_of(f, row.fill_colour), row.fill_pixels);
        }
        // Everything else must be black; for the ring row 18 ring pixels + 12 fill pixels + 1122
        // black make 72 * 16 = 1152.
        const size_t black = front_pixels_of(f, 0).size();
        EXPECT_EQ(black + row.line_pixels.size() + row.fill_pixels.size(), 72u * 16u);
    }
}

// Nested begin and end calls count depth: the rectangle lands in the buffer only when the
// outermost pass ends.
TEST_F(Widgets, NestedPassesRenderOnlyAtTheOutermostEnd) {
    Canvas* canvas = front_canvas();
    settle();
    locked([&] {
        // The canvas draws into the buffer of its first child, a library canvas, read here
        // directly.
        const uint8_t* pixels = lv_canvas_get_draw_buf(lv_obj_get_child(obj(canvas), 0))->data;
        // Pixel (1, 8) is pixel 8 * 72 + 1 = 577; at 3 bytes per pixel stored blue, green, red,
        // the +1 picks its green byte.
        auto lit = [&] { return pixels[(8 * 72 + 1) * 3 + 1]; }; // green of (1, 8)
        canvas_draw_begin(canvas);
        canvas_draw_begin(canvas);
        canvas_set_fill_color(canvas, color_hex_to_rgb(0x00FF00));
        canvas_set_line_color(canvas, color_hex_to_rgb(0x00FF00));
        canvas_draw_rect(canvas, 1, 8, 5, 6, true);
        canvas_draw_end(canvas);
        // After the inner end the buffer is still untouched.
        EXPECT_EQ(lit(), 0) << "the inner end renders nothing";
        canvas_draw_end(canvas);
        // The outer end has rendered the rectangle into the buffer.
        EXPECT_EQ(lit(), 0xFF);
    });
    settle();
    // The two passes still cost only one frame.
    ASSERT_EQ(frames.front.size(), 1u);
    EXPECT_EQ(front_pixels_of(last_front(), 0x00FF00), rect_pixels(1, 8, 5, 13));
}

// A pass with only a clear turns an all-white canvas fully black.
TEST_F(Widgets, APassThatOnlyClearsShowsABlackCanvas) {
    Canvas* canvas = front_canvas();
    locked([&] {
        canvas_draw_begin(canvas);
        // Covers the whole 72 x 16 canvas in the default fill colour.
        canvas_draw_rect(canvas, 0, 0, 72, 16, true); // white by default
        canvas_draw_end(canvas);
    });
    settle();
    EXPECT_EQ(front_pixels_of(last_front(), 0xFFFFFF).size(), 72u * 16u);
    locked([&] {
        canvas_draw_begin(canvas);
        canvas_clear(canvas);
        canvas_draw_end(canvas);
    });
    settle();
    // One frame holds the cleared canvas, with every pixel black.
    ASSERT_EQ(frames.front.size(), 1u);
    EXPECT_EQ(front_pixels_of(last_front(), 0).size(), 72u * 16u);
}

// Canvas text starts its pen at twice the given coordinates and draws in the fill colour: (16, 0)
// puts the pen at (32, 0), (3, 2) at (6, 4).
TEST_F(Widgets, CanvasTextStartsAtTwiceItsCoordinatesInTheFillColour) {
    Canvas* canvas = front_canvas();
    const lv_font_t* font = nullptr;
    locked([&] { font = font_of(GuiDisplayIdFront); });
    const struct {
        int32_t x, y;
        const char* text;
        uint32_t colour;
    } rows[] = {{16, 0, "42%", 0xFFFFFF}, {3, 2, "100%", 0x008C14}, {0, 0, "0%", 0x8C000A}};
    for(const auto& row : rows) {
        locked([&] {
            canvas_draw_begin(canvas);
            canvas_clear(canvas);
            canvas_set_fill_color(canvas, color_hex_to_rgb(row.colour));
            canvas_draw_text(canvas, row.x, row.y, row.text);
            canvas_draw_end(canvas);
        });
        settle();
        ASSERT_EQ(frames.front.size(), 1u) << row.text;
        // The expected glyph pixels come from the font's metrics at the doubled position.
        const Pixels expected = text_pixels(font, row.text, 2 * row.x, 2 * row.y);
        // Guards against text that lights nothing, which would make the comparison below prove
        // nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(front_pixels_of(last_front(), row.colour), expected) << row.text;
        // Apart from the text, the canvas stays black.
        EXPECT_EQ(front_pixels_of(last_front(), 0).size() + expected.size(), 72u * 16u) << row.text;
    }
}

// Empty labels draw nothing; set text shows in white, each display in its own normal font.
TEST_F(Widgets, LabelsStartEmptyAndShowTheirTextInTheThemesLook) {
    Label* front_label = nullptr;
    Label* back_label = nullptr;
    locked([&] {
        front_label = label_alloc(root(GuiLayerIdMain, GuiDisplayIdFront));
        back_label = label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
    });
    settle();
    // The frames caused by creating the labels are all black on both displays.
    for(const Frame& f : frames.front) EXPECT_EQ(front_pixels_of(f, 0).size(), 72u * 16u);
    for(const Frame& f : frames.back) EXPECT_EQ(back_pixels_of(f, 0).size(), 160u * 80u);

    const lv_font_t* front_font = nullptr;
    const lv_font_t* back_font = nullptr;
    locked([&] {
        front_font = font_of(GuiDisplayIdFront);
        back_font = font_of(GuiDisplayIdBack);
        label_set_text(front_label, "Hi 5");
        // The format expands to "Update progress: 7%", the text compared below.
        label_set_text_fmt(back_label, "Update progress: %d%%", 7);
    });
    settle();
    ASSERT_EQ(frames.front.size(), 1u);
    ASSERT_EQ(frames.back.size(), 1u);
    // White text in each display's normal font, at the top-left corner.
    EXPECT_EQ(front_pixels_of(last_front(), 0xFFFFFF), text_pixels(front_font, "Hi 5", 0, 0));
    EXPECT_EQ(back_pixels_of(last_back(), 255), text_pixels(back_font, "Update progress: 7%", 0, 0));
    // The two displays use different normal fonts.
    EXPECT_NE(front_font, back_font);
}

// A column stretches its labels to its own 148 width, so long text wraps there; a row stretches
// its children to its height.
TEST_F(Widgets, ColumnChildrenSpanItsWidthAndWrapThereRowChildrenItsHeight) {
    FlexLayout* column = nullptr;
    Label* first = nullptr;
    Label* second = nullptr;
    const lv_font_t* font = nullptr;
    locked([&] {
        font = font_of(GuiDisplayIdBack);
        column = flex_layout_alloc(root(GuiLayerIdMain, GuiDisplayIdBack), FlexLayoutTypeColumn);
        first = label_alloc(flex_layout_get_base(column));
        second = label_alloc(flex_layout_get_base(column));
        // 26 glyphs of 6 pixels: more than the column's 148, less than the panel's 160.
        label_set_text(first, "abcd efgh ijkl mnop qrstuv");
        label_set_text(second, "next");
    });
    settle();
    locked([&] {
        // The column takes the full width of the back main root.
        EXPECT_EQ(lv_obj_get_width(obj(column)), 148);
        EXPECT_EQ(lv_obj_get_width(obj(first)), 148);
        EXPECT_EQ(lv_obj_get_width(obj(second)), 148);
        // The first label wraps to two lines of 10 pixels, so the second label starts at y 20.
        EXPECT_EQ(lv_obj_get_y(obj(second)), 20);
    });
    ASSERT_FALSE(frames.back.empty());
    // The first line ends after "mnop " and "qrstuv" moves to the next line, 10 pixels down.
    EXPECT_EQ(back_pixels_of(last_back(), 255),
              joined({text_pixels(font, "abcd efgh ijkl mnop ", 0, 0), text_pixels(font, "qrstuv", 0, 10),
                      text_pixels(font, "next", 0, 20)}));

    locked([&] {
        FlexLayout* row = flex_layout_alloc(root(GuiLayerIdMain, GuiDisplayIdFront), FlexLayoutTypeRow);
        Label* cell = label_alloc(flex_layout_get_base(row));
        // In the row on the front display, a child is stretched to the full 16 rows.
        EXPECT_EQ(lv_obj_get_height(obj(cell)), 16);
        EXPECT_EQ(lv_obj_get_style_flex_flow(obj(row), LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    });
    locked([&] {
        // Only the layout's own children are stretched, not what is created inside them.
        lv_obj_t* box = lv_obj_create(obj(flex_layout_get_base(column)));
        lv_obj_t* inside = lv_obj_create(box);
        // A direct child of the column gets 100% width.
        EXPECT_EQ(lv_obj_get_style_width(box, LV_PART_MAIN), lv_pct(100));
        // Its own child keeps the library's default width, so only the layout's direct children
        // are stretched.
        EXPECT_EQ(lv_obj_get_style_width(inside, LV_PART_MAIN), LV_DPI_DEF);
    });
}

// Freeing a layout, canvas or label must return the heap to its level before they were made,
// layout children included.
TEST_F(Widgets, FreeingReleasesEverythingOnceIncludingWhatALayoutHolds) {
    locked([&] {
        Widget* back = root(GuiLayerIdMain, GuiDisplayIdBack);
        Widget* front = root(GuiLayerIdMain, GuiDisplayIdFront);
        // Warm the library's own lazily made state.
        label_free(label_alloc(back));
        // Baseline taken after the warm-up, so only what follows is counted.
        const size_t before = memmgr_get_free_heap();

        FlexLayout* column = flex_layout_alloc(back, FlexLayoutTypeColumn);
        Label* a = label_alloc(flex_layout_get_base(column));
        label_set_text(a, "a text long enough to need a heap block of its own");
        Label* b = label_alloc(flex_layout_get_base(column));
        label_set_text_fmt(b, "%d", 42);
        Canvas* inner = canvas_alloc(flex_layout_get_base(column), 20, 10);
        // Freeing the layout deletes the labels and canvas it holds as well.
        flex_layout_free(column);
        EXPECT_FALSE(lv_obj_is_valid(obj(a)));
        EXPECT_FALSE(lv_obj_is_valid(obj(b)));
        EXPECT_FALSE(lv_obj_is_valid(obj(inner)));
        // Runs the parent's layout pass before the heap is compared.
        lv_obj_update_layout(obj(back));
        EXPECT_EQ(memmgr_get_free_heap(), before);

        // A canvas that drew text in a pass and a label with text are freed the same way.
        Canvas* canvas = canvas_alloc(front, 72, 16);
        canvas_draw_begin(canvas);
        canvas_draw_text(canvas, 1, 1, "x");
        canvas_draw_end(canvas);
        canvas_free(canvas);
        Label* label = label_alloc(front);
        label_set_text(label, "gone");
        label_free(label);
        lv_obj_update_layout(obj(front));
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    settle();
    // Refreshing the displays after all these deletions must not halt the image.
    EXPECT_FALSE(world.halted());
}

// ---- list widgets ----

TEST_F(Widgets, ListsAreColumnsWithAFocusGroupThatDoesNotWrapAndScrollWithoutGliding) {
    // All three list classes are columns whose focus group does not wrap and whose scrolling does
    // not animate.
    locked([&] {
        for(const char* name : {"widget-menu", "widget-submenu", "widget-var-item-list"}) {
            lv_obj_t* list = widget_create(gui_test_class(name), &root(GuiLayerIdMain, GuiDisplayIdBack)->obj);
            // The group pointer sits at the same offset in all three classes, so reading it as a
            // Menu works for each.
            lv_group_t* group = reinterpret_cast<Menu*>(list)->group; // the same place in all three
            ASSERT_NE(group, nullptr) << name;
            EXPECT_FALSE(lv_group_get_wrap(group)) << name;
            EXPECT_EQ(lv_obj_get_style_flex_flow(list, LV_PART_MAIN), LV_FLEX_FLOW_COLUMN) << name;
            for(int i = 0; i < 6; i++) {
                // Six items 30 high give content that can scroll.
                lv_obj_t* item = lv_obj_create(list);
                lv_obj_set_height(item, 30);
            }
            // Asked for an animated scroll, the list still moves the full 25 pixels at once, and
            // no animation is left running.
            lv_obj_scroll_by(list, 0, -25, LV_ANIM_ON);
            EXPECT_EQ(lv_obj_get_scroll_y(list), 25) << name << ": the scroll happened at once";
            EXPECT_EQ(lv_anim_count_running(), 0u) << name;
            lv_obj_delete(list);
        }
    });
}

// A menu item builds icon, label, sub-label and arrow in that order; all but the label take the
// item's focused state.
TEST_F(Widgets, MenuItemsMirrorTheirFocusOnIconSubLabelAndArrow) {
    locked([&] {
        lv_obj_t* menu = widget_create(gui_test_class("widget-menu"), &root(GuiLayerIdMain, GuiDisplayIdBack)->obj);
        auto* first = reinterpret_cast<MenuItem*>(widget_create(gui_test_class("menu-item"), menu));
        auto* second = reinterpret_cast<MenuItem*>(widget_create(gui_test_class("menu-item"), menu));
        const lv_obj_t* children[] = {first->icon, first->label, first->sub_label, first->arrow};
        const char* classes[] = {"menu-icon", "label", "menu-sublabel", "menu-arrow"};
        for(int i = 0; i < 4; i++) {
            EXPECT_EQ(lv_obj_get_child(&first->obj, i), children[i]);
            EXPECT_STREQ(lv_obj_get_class(children[i])->name, classes[i]);
        }
        // The label grows to take the item's spare width.
        EXPECT_EQ(lv_obj_get_style_flex_grow(first->label, LV_PART_MAIN), 1);
        EXPECT_EQ(lv_label_get_long_mode(first->sub_label), LV_LABEL_LONG_CLIP);
        EXPECT_EQ(lv_obj_get_style_flex_cross_place(&first->obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        EXPECT_FALSE(lv_obj_has_flag(&first->obj, LV_OBJ_FLAG_SCROLLABLE));
        // Items span the menu's content width.
        EXPECT_EQ(lv_obj_get_width(&first->obj), lv_obj_get_content_width(menu));

        lv_group_t* group = reinterpret_cast<Menu*>(menu)->group;
        // Adding the first item to an empty group gives it the focus.
        lv_group_add_obj(group, &first->obj);
        lv_group_add_obj(group, &second->obj);
        // Builds one letter per child that carries the focused state, and a dash for each that
        // does not.
        auto focused = [](const MenuItem* item) {
            return std::string(lv_obj_has_state(item->icon, LV_STATE_FOCUSED) ? "i" : "-") +
                   (lv_obj_has_state(item->label, LV_STATE_FOCUSED) ? "l" : "-") +
                   (lv_obj_has_state(item->sub_label, LV_STATE_FOCUSED) ? "s" : "-") +
                   (lv_obj_has_state(item->arrow, LV_STATE_FOCUSED) ? "a" : "-");
        };
        // Icon, sub-label and arrow follow the focus; the label does not.
        EXPECT_EQ(focused(first), "i-sa");
        EXPECT_EQ(focused(second), "----");
        lv_group_focus_next(group);
        EXPECT_EQ(focused(first), "----");
        EXPECT_EQ(focused(second), "i-sa");
        // At the last item the focus stays put, as the group does not wrap.
        lv_group_focus_next(group); // no wrap-around
        EXPECT_EQ(focused(second), "i-sa");
    });
}

// Submenu and variable items each carry a cursor whose focused state follows the item's own focus
// and defocus events.
TEST_F(Widgets, SubmenuAndVariableItemsShowACursorThatFollowsTheFocus) {
    locked([&] {
        lv_obj_t* parent = &root(GuiLayerIdMain, GuiDisplayIdBack)->obj;
        auto* sub = reinterpret_cast<SubmenuItem*>(widget_create(gui_test_class("submenu-item"), parent));
        auto* var = reinterpret_cast<VarItem*>(widget_create(gui_test_class("var-item"), parent));
        // Both kinds of item use the same cursor text.
        EXPECT_STREQ(lv_label_get_text(sub->cursor), "\xE2\x96\xB9");
        EXPECT_STREQ(lv_obj_get_class(sub->cursor)->name, "submenu-cursor");
        EXPECT_EQ(lv_label_get_long_mode(sub->label), LV_LABEL_LONG_WRAP);
        EXPECT_STREQ(lv_label_get_text(var->cursor), "\xE2\x96\xB9");
        EXPECT_STREQ(lv_obj_get_class(var->cursor)->name, "var-item-cursor");
        EXPECT_EQ(lv_obj_get_style_flex_grow(var->label, LV_PART_MAIN), 1);
        // The editor is the variable item's third child.
        EXPECT_EQ(lv_obj_get_child(&var->obj, 2), &var->editor->obj);
        for(lv_obj_t* item : {&sub->obj, &var->obj}) {
            EXPECT_FALSE(lv_obj_has_flag(item, LV_OBJ_FLAG_SCROLLABLE));
            // Items are not scrollable themselves but scroll into view when focused.
            EXPECT_TRUE(lv_obj_has_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS));
        }
        // Focus events are sent straight to the items, without a group.
        lv_obj_send_event(&sub->obj, LV_EVENT_FOCUSED, nullptr);
        lv_obj_send_event(&var->obj, LV_EVENT_FOCUSED, nullptr);
        EXPECT_TRUE(lv_obj_has_state(sub->cursor, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(var->cursor, LV_STATE_FOCUSED));
        // On a variable item only the cursor follows the focus, not the label.
        EXPECT_FALSE(lv_obj_has_state(var->label, LV_STATE_FOCUSED));
        lv_obj_send_event(&sub->obj, LV_EVENT_DEFOCUSED, nullptr);
        lv_obj_send_event(&var->obj, LV_EVENT_DEFOCUSED, nullptr);
        EXPECT_FALSE(lv_obj_has_state(sub->cursor, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(var->cursor, LV_STATE_FOCUSED));
    });
}

// On the front display the editor's arrows are non-ASCII texts, on the back plain angle brackets;
// the value text sits between them in a row.
TEST_F(Widgets, EditorArrowsAreTrianglesInTheTinyFontAndBracketsElse) {
    locked([&] {
        const struct {
            GuiDisplayId display;
            const char* left;
            const char* right;
        } rows[] = {{GuiDisplayIdFront, "\xE2\x97\x83", "\xE2\x96\xB9"}, {GuiDisplayIdBack, "<", ">"}};
        for(const auto& row : rows) {
            auto* item = reinterpret_cast<VarItem*>(
                widget_create(gui_test_class("var-item"), &root(GuiLayerIdMain, row.display)->obj));
            VarItemEditor* editor = item->editor;
            EXPECT_STREQ(lv_label_get_text(editor->arrow_left), row.left);
            EXPECT_STREQ(lv_label_get_text(editor->arrow_right), row.right);
            EXPECT_STREQ(lv_obj_get_class(editor->arrow_left)->name, "var-item-arrow");
            EXPECT_EQ(lv_obj_get_child(&editor->obj, 1), editor->text);
            EXPECT_EQ(lv_obj_get_style_flex_flow(&editor->obj, LV_PART_MAIN), LV_FLEX_FLOW_ROW);
            EXPECT_FALSE(lv_obj_has_flag(&editor->obj, LV_OBJ_FLAG_SCROLLABLE));
        }
    });
}

// Deleting a variable item list frees each editor's suffix and choice list, all allocated with the
// library's allocator.
TEST_F(Widgets, DeletedEditorsReleaseTheirSuffixAndChoices) {
    locked([&] {
        lv_obj_t* parent = &root(GuiLayerIdMain, GuiDisplayIdBack)->obj;
        // A first list is created and deleted to warm up before the baseline is read.
        lv_obj_delete(widget_create(gui_test_class("widget-var-item-list"), parent));
        const size_t before = memmgr_get_free_heap();
        lv_obj_t* list = widget_create(gui_test_class("widget-var-item-list"), parent);
        // One item gets only a suffix, the other a suffix plus three allocated choice strings.
        for(bool with_choices : {false, true}) {
            auto* item = reinterpret_cast<VarItem*>(widget_create(gui_test_class("var-item"), list));
            item->editor->suffix = lv_strdup(" %");
            if(!with_choices) continue;
            auto* choices = static_cast<VarItemSelectorChoices*>(lv_malloc_zeroed(sizeof(VarItemSelectorChoices)));
            choices->count = 3;
            choices->text = static_cast<char**>(lv_malloc_zeroed(3 * sizeof(char*)));
            const char* const texts[] = {"Off", "On", "Auto"};
            for(uint32_t i = 0; i < 3; i++) choices->text[i] = lv_strdup(texts[i]);
            item->editor->choices = choices;
        }
        // Deleting the list deletes its items and their editors, which must release both kinds of
        // data.
        lv_obj_delete(list);
        lv_obj_update_layout(parent);
        // The heap must be exactly back at its baseline.
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

// ---- misuse ----

struct Misuse {
    // A named widget call that must trip a check; it receives the main roots of the front and back
    // displays.
    const char* name;
    void (*call)(Widget* front, Widget* back);
};

// Lets googletest print a parameter by its name.
void PrintTo(const Misuse& misuse, std::ostream* os) {
    *os << misuse.name;
}

// The booted world, run once per misuse listed below.
class WidgetMisuse : public GuiWorld, public ::testing::WithParamInterface<Misuse> {};

// The GUI lock is taken first and never released, since the call is expected to crash the task.
TEST_P(WidgetMisuse, Crashes) {
    expect_crash([this] {
        gui_lock(gui);
        GetParam().call(root(GuiLayerIdMain, GuiDisplayIdFront), root(GuiLayerIdMain, GuiDisplayIdBack));
    });
}

// A full-size front canvas for the misuses that need a real one.
Canvas* canvas_on(Widget* parent) {
    return canvas_alloc(parent, 72, 16);
}

// Each entry becomes its own test, named by its name field through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Calls, WidgetMisuse,
    ::testing::Values(
        Misuse{"ColourAboveWhite", [](Widget*, Widget*) { color_hex_to_rgb(0x1000000); }},
        Misuse{"CanvasWithoutParent", [](Widget*, Widget*) { canvas_alloc(nullptr, 72, 16); }},
        Misuse{"CanvasWithoutWidth", [](Widget* f, Widget*) { canvas_alloc(f, 0, 16); }},
        Misuse{"CanvasWithoutHeight", [](Widget* f, Widget*) { canvas_alloc(f, 72, 0); }},
        Misuse{"RectOutsideAPass", [](Widget* f, Widget*) { canvas_draw_rect(canvas_on(f), 1, 8, 5, 6, true); }},
        Misuse{"TextOutsideAPass", [](Widget* f, Widget*) { canvas_draw_text(canvas_on(f), 16, 0, "1%"); }},
        Misuse{"NoText",
               [](Widget* f, Widget*) {
                   // A pass is open here, so only the missing text is wrong.
                   Canvas* c = canvas_on(f);
                   canvas_draw_begin(c);
                   canvas_draw_text(c, 16, 0, nullptr);
               }},
        Misuse{"EndWithoutBegin",
               [](Widget* f, Widget*) {
                   // Two begins and three ends: the third end finds no pass open.
                   Canvas* c = canvas_on(f);
                   canvas_draw_begin(c);
                   canvas_draw_begin(c);
                   canvas_draw_end(c);
                   canvas_draw_end(c);
                   canvas_draw_end(c);
               }},
        Misuse{"NoCanvas", [](Widget*, Widget*) { canvas_clear(nullptr); }},
        Misuse{"FreeNoCanvas", [](Widget*, Widget*) { canvas_free(nullptr); }},
        Misuse{"LayoutOfUnknownType", [](Widget*, Widget* b) { flex_layout_alloc(b, FlexLayoutTypeMax); }},
        Misuse{"LayoutWithoutParent", [](Widget*, Widget*) { flex_layout_alloc(nullptr, FlexLayoutTypeColumn); }},
        Misuse{"BaseOfNoLayout", [](Widget*, Widget*) { flex_layout_get_base(nullptr); }},
        Misuse{"LabelWithoutParent", [](Widget*, Widget*) { label_alloc(nullptr); }},
        Misuse{"LabelWithoutText", [](Widget*, Widget* b) { label_set_text(label_alloc(b), nullptr); }},
        Misuse{"LabelWithoutFormat",
               [](Widget*, Widget* b) {
                   // A null format pointer, given to the formatting setter through a variable.
                   const char* no_format = nullptr;
                   label_set_text_fmt(label_alloc(b), no_format);
               }},
        Misuse{"FreeNoLabel", [](Widget*, Widget*) { label_free(nullptr); }}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

} // namespace
} // namespace gui_test
