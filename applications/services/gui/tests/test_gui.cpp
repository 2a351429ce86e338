// The GUI service: its layers and roots, the frames it hands to the displays, its refresh
// timing, the log bridge and the input dispatch rules.

#include <string>
#include <vector>

#include <label.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_message_queue.h>

#include "gui_world.hpp"

namespace gui_test {
namespace {

using GuiService = GuiWorld;

// Each layer's root on each display is compared with the library's own layer object for that
// display, then the root sizes, colour formats and draw buffer sizes are checked; the bottom layer
// is expected at index 3 of the GUI's layer array.
TEST_F(GuiService, LayersHaveTheirRootsOnBothDisplays) {
    in_task([this] {
        EXPECT_EQ(gui_get_layer(gui, GuiLayerIdBottom), &gui->layers[3]);
        lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
        lv_display_t* back = gui->displays[GuiDisplayIdBack].lv_display;
        // The front display is the library's default, so library calls that take no display act on
        // the front.
        EXPECT_EQ(lv_display_get_default(), front);

        const struct {
            GuiLayerId layer;
            lv_obj_t* front_root;
            // A null entry marks the main layer, whose back root is not the back screen itself but
            // a child of it.
            lv_obj_t* back_root; // none: checked below
        } rows[] = {
            {GuiLayerIdSystem, lv_display_get_layer_sys(front), lv_display_get_layer_sys(back)},
            {GuiLayerIdTop, lv_display_get_layer_top(front), lv_display_get_layer_top(back)},
            {GuiLayerIdMain, lv_display_get_screen_active(front), nullptr},
            {GuiLayerIdBottom, lv_display_get_layer_bottom(front), lv_display_get_layer_bottom(back)},
        };
        // Every layer's roots on both displays, the back main root included, must have scrolling
        // turned off.
        for(const auto& row : rows) {
            EXPECT_EQ(root_obj(row.layer, GuiDisplayIdFront), row.front_root) << row.layer;
            if(row.back_root) {
                EXPECT_EQ(root_obj(row.layer, GuiDisplayIdBack), row.back_root) << row.layer;
            }
            for(GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
                EXPECT_FALSE(lv_obj_has_flag(root_obj(row.layer, display), LV_OBJ_FLAG_SCROLLABLE));
            }
        }

        // The back display's main root: a plain object on its active screen, 12 columns short.
        lv_obj_t* main_back = root_obj(GuiLayerIdMain, GuiDisplayIdBack);
        EXPECT_EQ(lv_obj_get_parent(main_back), lv_display_get_screen_active(back));
        // 148 is the back panel's 160 columns less 12; the height is the full 80 rows.
        EXPECT_EQ(lv_obj_get_width(main_back), 148);
        EXPECT_EQ(lv_obj_get_height(main_back), 80);
        // On the front the main root covers the whole 72 x 16 panel.
        lv_obj_t* main_front = root_obj(GuiLayerIdMain, GuiDisplayIdFront);
        EXPECT_EQ(lv_obj_get_width(main_front), 72);
        EXPECT_EQ(lv_obj_get_height(main_front), 16);

        // The front holds 3 bytes per pixel and the back 1 grey byte, which fixes the buffer sizes
        // below.
        EXPECT_EQ(lv_display_get_color_format(front), LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(lv_display_get_color_format(back), LV_COLOR_FORMAT_L8);
        // Both buffers hold a whole frame: 72 * 16 * 3 = 3456 bytes for the front, 160 * 80 * 1 =
        // 12800 for the back.
        EXPECT_EQ(gui->displays[GuiDisplayIdFront].draw_buffer_size, 3456u);
        EXPECT_EQ(gui->displays[GuiDisplayIdBack].draw_buffer_size, 12800u);
    });
}

// One call that must trip a check in the GUI, with the name that becomes the test's name.
struct Misuse {
    const char* name;
    void (*call)(Gui* gui);
};

// Lets googletest print a parameter by its name instead of dumping its bytes.
void PrintTo(const Misuse& misuse, std::ostream* os) {
    *os << misuse.name;
}

// The booted world, run once per misuse listed below.
class GuiMisuse : public GuiWorld, public ::testing::WithParamInterface<Misuse> {};

// The call runs in a task named "test" with the default expected message, so the log must hold
// that task's check failure and the image must have halted.
TEST_P(GuiMisuse, Crashes) {
    expect_crash([this] { GetParam().call(gui); });
}

// Each entry becomes its own test, named by its name field through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Calls, GuiMisuse,
    ::testing::Values(
        Misuse{"LayerPastTheLast", [](Gui* g) { gui_get_layer(g, GuiLayerIdMax); }},
        Misuse{"LayerOfNoGui", [](Gui*) { gui_get_layer(nullptr, GuiLayerIdMain); }},
        Misuse{"RootPastTheLastDisplay",
               [](Gui* g) { gui_layer_get_root_widget(gui_get_layer(g, GuiLayerIdMain), GuiDisplayIdMax); }},
        Misuse{"RootOfNoLayer", [](Gui*) { gui_layer_get_root_widget(nullptr, GuiDisplayIdFront); }},
        Misuse{"LockOfNoGui", [](Gui*) { gui_lock(nullptr); }},
        Misuse{"UnlockOfNoGui", [](Gui*) { gui_unlock(nullptr); }},
        Misuse{"LayerRootOfAnUnknownLayer",
               [](Gui* g) { gui_get_layer_root(g, GuiDisplayIdFront, static_cast<GuiLayerId>(GuiLayerIdMax)); }},
        Misuse{"InputFromAnotherQueue",
               [](Gui* g) { gui_input_queue_callback(vesk_message_queue_alloc(1, sizeof(InputEvent)), g); }},
        Misuse{"InputWithoutContext", [](Gui* g) { gui_input_queue_callback(g->input_queue, nullptr); }},
        Misuse{"FlushOfAnotherBuffer",
               [](Gui* g) {
                   // Same size as the front draw buffer but a different address, so the flush is
                   // handed a buffer that is not the display's own.
                   static uint8_t other[3456];
                   gui_flush_front_callback(g->displays[GuiDisplayIdFront].lv_display, nullptr, other);
               }}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

// Checks that two separate dirty areas changed under one lock hold arrive as exactly one back
// frame holding both texts.
TEST_F(GuiService, ARefreshHandsOverOneCompleteFrame) {
    // Two labels far apart on the back display change under one hold of the lock: their areas
    // are rendered one after the other, but the display gets one frame with both changes.
    Label* top = nullptr;
    Label* bottom = nullptr;
    // The font is read from the theme so the expected pixels can be worked out from its metrics.
    const lv_font_t* font = nullptr;
    locked([&] {
        top = label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
        bottom = label_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
        // At (100, 60) the second label is far from the first, which stays at (0, 0), so their
        // dirty areas do not overlap.
        lv_obj_set_pos(reinterpret_cast<lv_obj_t*>(bottom), 100, 60);
        font = lv_theme_get_font_normal(reinterpret_cast<lv_obj_t*>(top));
    });
    // Drops the frames caused by creating the empty labels, so only the text change is counted.
    settle();
    locked([&] {
        label_set_text(top, "A");
        label_set_text(bottom, "B");
    });
    settle();
    // One back frame in spite of two rendered areas.
    ASSERT_EQ(frames.back.size(), 1u);
    EXPECT_TRUE(frames.front.empty()) << "the front display did not change";
    // The white pixels must be exactly both glyph sets, each at its label's corner.
    EXPECT_EQ(back_pixels_of(last_back(), 255),
              joined({text_pixels(font, "A", 0, 0), text_pixels(font, "B", 100, 60)}));
    // Every pixel is either 0 or 255: together they must account for all 160 * 80 = 12800 pixels,
    // so no other grey level appears.
    EXPECT_EQ(back_pixels_of(last_back(), 0).size() + back_pixels_of(last_back(), 255).size(),
              static_cast<size_t>(kBackWidth * kBackHeight));
}

// Checks that an unchanged GUI sends nothing and that a change shows up within one refresh period
// plus one tick.
TEST_F(GuiService, ChangesReachTheDisplayWithinARefreshAndIdleScreensAreNotResent) {
    Label* label = nullptr;
    locked([&] { label = label_alloc(root(GuiLayerIdMain, GuiDisplayIdFront)); });
    // The settle clears the log first; the second clear drops whatever that settle produced before
    // the idle window starts.
    settle();
    frames.clear();
    // 300 ms without changes must produce no frame on either display.
    world.run_for(300);
    EXPECT_TRUE(frames.front.empty());
    EXPECT_TRUE(frames.back.empty());

    // Taken inside the lock right after the change, so the delay is measured from the change
    // itself.
    uint64_t changed_at = 0;
    locked([&] {
        label_set_text(label, "7");
        changed_at = vesk_sim_now_ns();
    });
    // 40 ms leaves room for more than one refresh, yet exactly one front frame is expected.
    world.run_for(40);
    ASSERT_EQ(frames.front.size(), 1u);
    // Refresh every 16 ms, picked up by the 8 ms tick.
    EXPECT_LE(frames.front[0].at_ns - changed_at, 24'000'000u);
    // The label's text is white on the front display, so some pure white pixel must appear.
    EXPECT_FALSE(front_pixels_of(last_front(), 0xFFFFFF).empty());
}

// Feeds lines straight to the GUI's log callback and checks each level's tag and that the trailing
// line feed becomes the log's own line end.
TEST_F(GuiService, LogLinesOfTheLibraryGoToTheLogWithoutTheirLineFeed) {
    in_task([] {
        // Debug level is needed for the trace and user lines, which come out tagged D.
        vesk_log_set_level(VeskLogLevelDebug);
        gui_log_callback(LV_LOG_LEVEL_WARN, "[Warn] f: a warning\n");
        gui_log_callback(LV_LOG_LEVEL_INFO, "[Info] f: some news\n");
        gui_log_callback(LV_LOG_LEVEL_ERROR, "[Error] f: a failure\n");
        gui_log_callback(LV_LOG_LEVEL_TRACE, "[Trace] f: details\n");
        gui_log_callback(LV_LOG_LEVEL_USER, "[User] f: mine\n");
        // An empty line and a line with no line feed are still logged, each ending in one line
        // end.
        gui_log_callback(LV_LOG_LEVEL_WARN, "");
        gui_log_callback(LV_LOG_LEVEL_WARN, "no line end");
        // A real warning of the library, through the bridge the GUI registered.
        lv_lock();
        lv_init();
        lv_unlock();
    });
    const std::string log = world.log();
    // Warn maps to W, info to I, error to E, and both trace and user to D, all under the Gui tag.
    for(const char* expected : {
            "\033[0;33m[W][Gui] \033[0m[Warn] f: a warning\r\n",
            "\033[0;32m[I][Gui] \033[0m[Info] f: some news\r\n",
            "\033[0;31m[E][Gui] \033[0m[Error] f: a failure\r\n",
            "\033[0;34m[D][Gui] \033[0m[Trace] f: details\r\n",
            "\033[0;34m[D][Gui] \033[0m[User] f: mine\r\n",
            "\033[0;33m[W][Gui] \033[0m\r\n",
            "\033[0;33m[W][Gui] \033[0mno line end\r\n",
            "\033[0;33m[W][Gui] \033[0m[Warn] lv_init: already initialized\r\n",
        }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

// ---- input dispatch ----

std::vector<std::string> visits;

// A listener's name, recorded in visits when it hears an event, and whether it reports the event
// consumed.
struct Consumer {
    const char* name;
    bool consumes;
};

// Widget listener: finds its Consumer in the widget's user data.
bool widget_callback(Widget* widget, const InputEvent*) {
    const auto* c = static_cast<const Consumer*>(lv_obj_get_user_data(&widget->obj));
    visits.push_back(c->name);
    return c->consumes;
}

// Layer listener: finds its Consumer in the item's context pointer.
bool layer_callback(const InputEvent*, void* context) {
    const auto* c = static_cast<const Consumer*>(context);
    visits.push_back(c->name);
    return c->consumes;
}

// Clears the global visits before the world boots, so no earlier test's visits remain.
class GuiInput : public GuiWorld {
protected:
    void SetUp() override {
        visits.clear();
        GuiWorld::SetUp();
    }

    // Creates a plain widget under parent; only a non-null consumer installs the feed callback, so
    // with null the widget is left to the GUI's own key handling.
    Widget* add_widget(Widget* parent, const Consumer* consumer) {
        lv_obj_t* obj = widget_create(gui_test_class("widget"), &parent->obj);
        lv_obj_set_user_data(obj, const_cast<Consumer*>(consumer));
        auto* widget = reinterpret_cast<Widget*>(obj);
        if(consumer) widget->input_feed_callback = widget_callback;
        return widget;
    }

    // Pushes the item onto the front of the layer's linked list, so the most recently added item
    // is visited first.
    void add_layer_callback(GuiLayerId layer, GuiInputItem* item) {
        item->next = gui->layers[layer].input_list;
        gui->layers[layer].input_list = item;
    }

    // Queues one event with sequence number 1 and no wait, then gives the GUI thread 5 ms to
    // dispatch it; visits hold only what this event reached.
    void send(InputKey key, InputType type) {
        visits.clear();
        in_task([&] {
            const InputEvent event{static_cast<uint8_t>(key), static_cast<uint8_t>(type), 0, 1};
            ASSERT_EQ(vesk_message_queue_put(gui->input_queue, &event, 0), VeskStatusOk);
        });
        world.run_for(5);
    }
};

// Walks the layers from system to bottom: the hidden widget is skipped, the top layer's widget on
// the back display is heard before that layer's callback, and the main callback consumes, so the
// bottom callback never hears the event.
TEST_F(GuiInput, LayersAreVisitedInOrderUntilOneConsumes) {
    static const Consumer hidden{"hidden widget", true};
    static const Consumer system_cb{"system callback", false};
    static const Consumer top_widget{"top widget", false};
    static const Consumer top_cb{"top callback", false};
    static const Consumer main_cb{"main callback", true};
    static const Consumer bottom_cb{"bottom callback", true};
    // Static, because the GUI's layer lists keep pointing at these items after the setup lambda
    // returns.
    static GuiInputItem items[] = {{layer_callback, const_cast<Consumer*>(&system_cb), nullptr},
                                   {layer_callback, const_cast<Consumer*>(&top_cb), nullptr},
                                   {layer_callback, const_cast<Consumer*>(&main_cb), nullptr},
                                   {layer_callback, const_cast<Consumer*>(&bottom_cb), nullptr}};
    locked([&] {
        // The only child of the system layer's front root is hidden: it hears nothing.
        Widget* w = add_widget(root(GuiLayerIdSystem, GuiDisplayIdFront), &hidden);
        lv_obj_add_flag(&w->obj, LV_OBJ_FLAG_HIDDEN);
        add_widget(root(GuiLayerIdTop, GuiDisplayIdBack), &top_widget);
        add_layer_callback(GuiLayerIdSystem, &items[0]);
        add_layer_callback(GuiLayerIdTop, &items[1]);
        add_layer_callback(GuiLayerIdMain, &items[2]);
        add_layer_callback(GuiLayerIdBottom, &items[3]);
    });
    send(InputKeyOk, InputTypeShort);
    EXPECT_EQ(visits, (std::vector<std::string>{"system callback", "top widget", "top callback", "main callback"}));
}

// The consuming first widget hides the event from its own child, but the second widget on the back
// display still hears it, and its consuming child stops the layer's callbacks.
TEST_F(GuiInput, AConsumingWidgetHidesTheEventFromItsChildrenButNotFromItsSiblings) {
    static const Consumer first{"first", true};
    static const Consumer first_child{"first's child", false};
    static const Consumer second{"second", false};
    static const Consumer second_child{"second's child", true};
    static const Consumer main_cb{"main callback", true};
    static GuiInputItem item{layer_callback, const_cast<Consumer*>(&main_cb), nullptr};
    locked([&] {
        Widget* a = add_widget(root(GuiLayerIdMain, GuiDisplayIdFront), &first);
        add_widget(a, &first_child);
        Widget* b = add_widget(root(GuiLayerIdMain, GuiDisplayIdBack), &second);
        add_widget(b, &second_child);
        add_layer_callback(GuiLayerIdMain, &item);
    });
    send(InputKeyBack, InputTypeShort);
    // The front display's widgets come first; the consumed event still reaches the back
    // display's widget, but not the layer's callbacks.
    EXPECT_EQ(visits, (std::vector<std::string>{"first", "second", "second's child"}));
}

// A widget with an automatic scrollbar takes short Up and Down itself, moving by an eighth of its
// display's height: 80 / 8 = 10 on the back, 16 / 8 = 2 on the front.
TEST_F(GuiInput, ShortUpAndDownScrollAWidgetWithAScrollbarByAnEighthOfItsDisplay) {
    static const Consumer fallback{"main callback", false};
    static GuiInputItem item{layer_callback, const_cast<Consumer*>(&fallback), nullptr};
    Widget* back_list = nullptr;
    Widget* front_list = nullptr;
    locked([&] {
        // Each display gets one list without a feed callback, holding content 200 pixels high.
        for(auto [display, target] : {std::pair{GuiDisplayIdBack, &back_list}, {GuiDisplayIdFront, &front_list}}) {
            *target = add_widget(root(GuiLayerIdMain, display), nullptr);
            // Automatic mode keeps the scrollbar on, which is what makes the widget take the keys.
            lv_obj_set_scrollbar_mode(&(*target)->obj, LV_SCROLLBAR_MODE_AUTO);
            lv_obj_t* content = lv_obj_create(&(*target)->obj);
            lv_obj_set_size(content, 10, 200);
        }
        // The front one is hidden until its turn.
        lv_obj_add_flag(&front_list->obj, LV_OBJ_FLAG_HIDDEN);
        add_layer_callback(GuiLayerIdMain, &item);
    });
    // The scroll offset is read in a task under the lock, like any widget access.
    auto scroll_y = [&](Widget* w) {
        int32_t y = 0;
        locked([&] { y = lv_obj_get_scroll_y(&w->obj); });
        return y;
    };

    // Only short Up and Down are consumed by the scrolling widget; long, repeated and other keys
    // reach the layer's callback, which then records one visit.
    const struct {
        InputKey key;
        InputType type;
        int32_t expected_y;
        bool reaches_callbacks;
    } steps[] = {
        {InputKeyUp, InputTypeShort, 0, false}, // at the top already: consumed, nothing moves
        {InputKeyDown, InputTypeShort, 10, false}, {InputKeyDown, InputTypeShort, 20, false},
        {InputKeyDown, InputTypeLong, 20, true},   {InputKeyDown, InputTypeRepeat, 20, true},
        {InputKeyLeft, InputTypeShort, 20, true},  {InputKeyUp, InputTypeShort, 10, false},
    };
    // Steps run in order, so each expected offset builds on the one before.
    for(const auto& step : steps) {
        send(step.key, step.type);
        EXPECT_EQ(scroll_y(back_list), step.expected_y) << step.key << "/" << step.type;
        EXPECT_EQ(visits.size(), step.reaches_callbacks ? 1u : 0u) << step.key << "/" << step.type;
    }
    // Down stops at the end of the content: 200 high in an 80-pixel view.
    for(int i = 0; i < 20; i++) send(InputKeyDown, InputTypeShort);
    // The view stops at 200 - 80 = 120, the end of the content.
    EXPECT_EQ(scroll_y(back_list), 120);

    locked([&] {
        lv_obj_add_flag(&back_list->obj, LV_OBJ_FLAG_HIDDEN);
        lv_obj_remove_flag(&front_list->obj, LV_OBJ_FLAG_HIDDEN);
    });
    send(InputKeyDown, InputTypeShort);
    // The front list moves by 16 / 8 = 2.
    EXPECT_EQ(scroll_y(front_list), 2);

    // With its scrollbar off a widget leaves the keys to the layer's callbacks.
    locked([&] { lv_obj_set_scrollbar_mode(&front_list->obj, LV_SCROLLBAR_MODE_OFF); });
    // Now the key passes the widget by: no scroll, and the layer's callback hears it.
    send(InputKeyDown, InputTypeShort);
    EXPECT_EQ(scroll_y(front_list), 2);
    EXPECT_EQ(visits, (std::vector<std::string>{"main callback"}));
}

// Sixteen events queued back to back with no wait before the GUI runs must all be dispatched, in
// the order they were put.
TEST_F(GuiInput, EveryQueuedEventIsDispatchedInOrder) {
    static std::vector<uint32_t> sequence;
    sequence.clear();
    // A system layer item that records each event's sequence number and consumes it.
    static GuiInputItem item{[](const InputEvent* event, void*) {
                                 sequence.push_back(event->sequence_number);
                                 return true;
                             },
                             nullptr, nullptr};
    locked([&] { add_layer_callback(GuiLayerIdSystem, &item); });
    in_task([&] {
        for(uint32_t n = 1; n <= 16; n++) {
            const InputEvent event{InputKeyOk, InputTypePress, 0, n};
            // Every put must succeed, so the queue holds at least sixteen events.
            ASSERT_EQ(vesk_message_queue_put(gui->input_queue, &event, 0), VeskStatusOk);
        }
    });
    world.run_for(10);
    std::vector<uint32_t> expected;
    for(uint32_t n = 1; n <= 16; n++) expected.push_back(n);
    EXPECT_EQ(sequence, expected);
}

} // namespace
} // namespace gui_test
