// Host CPU time of one full frame of both displays with the updater's screens: two labels
// in a column on the back panel, a canvas with a progress bar and its percentage on the
// front; and of one progress update (new texts, the canvas redrawn, the changed areas
// refreshed). The image heap's peak use for those screens is reported with them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <lv_fonts.h>
#include <lv_themes.h>
#include <lvgl.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_memmgr.h>

#include "runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

namespace {

// Reports the flush as done at once, so only rendering is timed.
void flush_done(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

struct Board {
    vesk::sim::World world;
    // Each buffer holds one whole screen: 72x16 at 3 bytes per pixel (RGB888) and 160x80 at 1 byte
    // per pixel (L8), as direct mode is given.
    std::vector<uint8_t> front_buf = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back_buf = std::vector<uint8_t>(160 * 80);
    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;
    lv_obj_t* stage = nullptr;
    lv_obj_t* progress = nullptr;
    lv_obj_t* canvas = nullptr;
    size_t heap_before = 0;
    size_t heap_peak = 0;

    // The updater's progress drawing on the front canvas.
    void draw_progress(int percent) {
        // Eight bytes are enough for "100%" and its terminating zero.
        static char text[8];
        lv_snprintf(text, sizeof(text), "%d%%", percent);
        lv_layer_t layer;
        lv_canvas_init_layer(canvas, &layer);
        lv_draw_buf_clear(lv_canvas_get_draw_buf(canvas), nullptr);
        // A full bar is 70 pixels wide. Example: 42 percent gives 42 * 70 / 100 = 29.
        const int32_t w = percent * 70 / 100;
        lv_draw_rect_dsc_t rect;
        lv_memzero(&rect, sizeof(rect));
        rect.bg_color = rect.border_color = lv_color_make(0, 140, 20);
        rect.bg_opa = rect.border_opa = rect.opa = LV_OPA_COVER;
        rect.border_width = 1;
        rect.border_side = LV_BORDER_SIDE_FULL;
        // The bar is two rectangles, one taller and one wider, overlapping. Below 3 pixels it is
        // left out, which keeps every x2 at or above its x1.
        if(w > 2) {
            const lv_area_t a = {2, 7, w - 1, 14};
            const lv_area_t b = {1, 8, w, 13};
            lv_draw_rect(&layer, &rect, &a);
            lv_draw_rect(&layer, &rect, &b);
        }
        lv_draw_label_dsc_t label;
        lv_memzero(&label, sizeof(label));
        label.text = text;
        label.text_length = static_cast<uint32_t>(lv_strlen(text));
        label.font = lv_theme_get_font_normal(canvas);
        label.color = lv_color_white();
        label.opa = LV_OPA_COVER;
        label.ofs_x = 16;
        // The text box starts at x 16 and runs to the right edge at 71.
        const lv_area_t area = {16, 0, 71, 15};
        lv_draw_label(&layer, &label, &area);
        lv_canvas_finish_layer(canvas, &layer);
    }

    void build() {
        lv_init();
        lv_tick_set_cb(vesk_get_tick);
        front = lv_display_create(72, 16);
        lv_display_set_flush_cb(front, flush_done);
        lv_display_set_color_format(front, LV_COLOR_FORMAT_RGB888);
        // Direct mode is given a full-screen buffer, so each display renders into its own buffer
        // without partial strips.
        lv_display_set_buffers(front, front_buf.data(), nullptr, front_buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_theme(front, lv_theme_front_alloc(front));
        back = lv_display_create(160, 80);
        lv_display_set_flush_cb(back, flush_done);
        lv_display_set_color_format(back, LV_COLOR_FORMAT_L8);
        lv_display_set_buffers(back, back_buf.data(), nullptr, back_buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_theme(back, lv_theme_back_alloc(back));

        lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(back));
        lv_obj_set_size(root, 148, 80);
        lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_t* column = lv_obj_create(root);
        lv_obj_set_size(column, lv_pct(100), lv_pct(100));
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        stage = lv_label_create(column);
        progress = lv_label_create(column);
        for(lv_obj_t* label : {stage, progress}) {
            lv_obj_set_width(label, lv_pct(100));
            lv_obj_set_style_text_color(label, lv_color_white(), 0);
        }
        lv_label_set_text(stage, "Flashing firmware");
        lv_label_set_text(progress, "Update progress: 42%");
        canvas = lv_canvas_create(lv_display_get_screen_active(front));
        // The canvas draws into a buffer of its own, of the front screen's size and format.
        lv_canvas_set_draw_buf(canvas, lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0));
        draw_progress(42);
        // A null display refreshes every display, so the first frame is drawn during build and its
        // heap use counts toward the peak.
        lv_refr_now(nullptr);
    }

    Board() {
        world.start(vesk::test::start_runtime);
        world.run_in_task(16, [this] {
            heap_before = memmgr_get_free_heap();
            const size_t low_before = memmgr_get_minimum_free_heap();
            build();
            // If the lowest free heap ever seen did not move during build, that low point came
            // earlier; the net drop in free heap is then taken instead.
            heap_peak = heap_before - memmgr_get_minimum_free_heap();
            if(memmgr_get_minimum_free_heap() == low_before) heap_peak = heap_before - memmgr_get_free_heap();
        });
    }
};

Board& board() {
    // The board is built once, on first use, and never freed, so both benchmarks share the same
    // screens.
    static Board* b = new Board;
    return *b;
}

void report_heap(benchmark::State& state, Board& b) {
    size_t peak = 0;
    // The peak is measured from heap_before and covers build and every iteration run so far.
    b.world.run_in_task(16, [&] { peak = b.heap_before - memmgr_get_minimum_free_heap(); });
    state.counters["heap_peak_bytes"] = static_cast<double>(peak);
}

// Both screens invalidated whole, rendered and flushed.
void BM_FullFrameBothDisplays(benchmark::State& state) {
    Board& b = board();
    b.world.run_in_task(
        16,
        [&] {
            for(auto _ : state) {
                // Invalidating both screens whole makes each iteration render and flush two
                // complete frames.
                lv_obj_invalidate(lv_display_get_screen_active(b.front));
                lv_obj_invalidate(lv_display_get_screen_active(b.back));
                lv_refr_now(nullptr);
            }
        },
        UINT32_MAX);
    report_heap(state, b);
}
BENCHMARK(BM_FullFrameBothDisplays);

// A progress report as the updater makes one: two texts, the canvas redrawn, the refresh.
void BM_ProgressUpdate(benchmark::State& state) {
    Board& b = board();
    int percent = 0;
    b.world.run_in_task(
        16,
        [&] {
            for(auto _ : state) {
                // The percent cycles through 0..100. The stage text follows its parity, so both
                // labels change on every iteration.
                percent = (percent + 1) % 101;
                lv_label_set_text(b.stage, percent & 1 ? "Flashing firmware" : "Verifying firmware");
                lv_label_set_text_fmt(b.progress, "Update progress: %d%%", percent);
                b.draw_progress(percent);
                lv_refr_now(nullptr);
            }
        },
        UINT32_MAX);
    report_heap(state, b);
}
BENCHMARK(BM_ProgressUpdate);

} // namespace

// Provides main, which runs every benchmark registered above.
BENCHMARK_MAIN();
