// Draw buffers, the queue of drawing tasks on a layer, and the renderer thread that
// executes a layer's tasks while the thread that queued them waits.

#include <string.h>

#include "lv_internal.h"

namespace {

// One renderer; the thread stays for the life of the system (the OS layer cannot delete it).
struct DrawUnit {
    lv_thread_t thread;
    // Signalled by lv_draw_layer_dispatch to start executing the tasks of layer.
    lv_thread_sync_t work;
    // Signalled by the renderer once that layer's queue is empty, releasing the dispatcher.
    lv_thread_sync_t done;
    // Written before work is signalled, so the renderer reads the right layer.
    lv_layer_t* layer;
    // False before init and after deinit. Dispatch then runs the tasks on the caller's thread
    // instead.
    bool running;
};

DrawUnit unit;

void execute_all(lv_layer_t* layer) {
    // Tasks run in queue order, so later draws cover earlier ones. Each task is freed after it
    // runs, and the head is cleared, leaving the layer empty for reuse.
    lv_draw_task_t* t = layer->draw_task_head;
    while(t) {
        lv_draw_sw_execute(layer, t);
        lv_draw_task_t* next = t->next;
        lv_free(t);
        t = next;
    }
    layer->draw_task_head = nullptr;
}

void render_thread(void* context) {
    auto* u = static_cast<DrawUnit*>(context);
    for(;;) {
        // Serves one layer at a time, because dispatch waits for done before it can hand over
        // another.
        lv_thread_sync_wait(&u->work);
        execute_all(u->layer);
        lv_thread_sync_signal(&u->done);
    }
}

// Appends a task with a copy of the descriptor (and room for `extra` bytes after it).
void* add_task(lv_layer_t* layer, lv_draw_task_type_t type, const lv_area_t* coords, const void* dsc, size_t dsc_size,
               size_t extra) {
    // The descriptor starts after the task header rounded up to a multiple of 8, keeping it 8-byte
    // aligned. For example, a 52-byte header puts the descriptor at offset 56.
    const size_t head = (sizeof(lv_draw_task_t) + 7u) & ~static_cast<size_t>(7u);
    auto* task = static_cast<lv_draw_task_t*>(lv_malloc(head + dsc_size + extra));
    task->next = nullptr;
    task->type = type;
    task->area = *coords;
    // The clip area is captured at queue time, so later changes to the layer's clip do not affect
    // this task.
    task->clip_area = layer->_clip_area;
    task->draw_dsc = reinterpret_cast<uint8_t*>(task) + head;
    // The descriptor is copied, so the caller's may live on its stack and change after the call.
    memcpy(task->draw_dsc, dsc, dsc_size);
    // Appended at the tail to keep drawing order.
    lv_draw_task_t** tail = &layer->draw_task_head;
    while(*tail) tail = &(*tail)->next;
    *tail = task;
    // Returns the copy, so callers can adjust it and use the extra bytes that follow it.
    return task->draw_dsc;
}

bool visible_on_layer(const lv_layer_t* layer, const lv_area_t* coords) {
    lv_area_t clip;
    // Only whether the areas overlap matters; the intersection itself is discarded.
    return lv_area_intersect(&clip, coords, &layer->_clip_area);
}

} // namespace

void lv_draw_unit_init() {
    lv_thread_sync_init(&unit.work);
    lv_thread_sync_init(&unit.done);
    unit.layer = nullptr;
    lv_thread_init(&unit.thread, LV_DRAW_THREAD_NAME, LV_DRAW_THREAD_PRIO, render_thread, LV_DRAW_THREAD_STACK_SIZE,
                   &unit);
    // Set only after the thread exists, so dispatch never signals a renderer that has not started.
    unit.running = true;
}

extern "C" {

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format) {
    // Rows carry no padding: for example, 100 pixels at 3 bytes each give a stride of 300.
    return w * lv_color_format_get_size(color_format);
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    // A stride of 0 means one computed from the width.
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    // Fails when the rows do not fit in the data. For example, stride 300 and h 16 need 4800
    // bytes.
    if(!draw_buf || !data || stride * h > data_size) return LV_RESULT_INVALID;
    *draw_buf = lv_draw_buf_t{};
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data_size = data_size;
    draw_buf->data = static_cast<uint8_t*>(data);
    // Both pointers name the same memory; lv_draw_buf_destroy frees unaligned_data.
    draw_buf->unaligned_data = data;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    const uint32_t size = stride * h;
    // At least one byte is allocated, so a zero-sized buffer still has the non-null data that
    // lv_draw_buf_init requires.
    void* data = lv_malloc_zeroed(size ? size : 1);
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if(!draw_buf) return;
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area) {
    // The area is in buffer coordinates and clipped to the buffer; a null area clears everything.
    const lv_area_t whole = {0, 0, static_cast<int32_t>(draw_buf->header.w) - 1,
                             static_cast<int32_t>(draw_buf->header.h) - 1};
    lv_area_t a;
    if(!lv_area_intersect(&a, area ? area : &whole, &whole)) return;
    const uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(draw_buf->header.cf));
    for(int32_t y = a.y1; y <= a.y2; y++) {
        // Zero bytes give black in formats without alpha and full transparency in formats with it.
        memset(draw_buf->data + y * draw_buf->header.stride + a.x1 * px, 0, lv_area_get_width(&a) * px);
    }
}

void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    const uint32_t px = lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
    return buf->data + y * buf->header.stride + x * px;
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    *dsc = lv_draw_rect_dsc_t{};
    // Defaults to an opaque white background. border_width stays 0, so no border is drawn until
    // one is set.
    dsc->opa = LV_OPA_COVER;
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    *dsc = lv_draw_label_dsc_t{};
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = lv_font_get_default();
    dsc->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    *dsc = lv_draw_image_dsc_t{};
    dsc->opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    // Dropped when outside the clip area or when the overall opacity is below LV_OPA_MIN.
    if(!visible_on_layer(layer, coords) || dsc->opa < LV_OPA_MIN) return;
    const bool bg = dsc->bg_opa >= LV_OPA_MIN;
    // A border needs a width, a visible opacity and at least one side.
    const bool border = dsc->border_width > 0 && dsc->border_opa >= LV_OPA_MIN && dsc->border_side != 0;
    if(!bg && !border) return;
    // A single fill task carries both the background and the border.
    add_task(layer, LV_DRAW_TASK_TYPE_FILL, coords, dsc, sizeof(*dsc), 0);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(!dsc->text || !dsc->font || dsc->opa < LV_OPA_MIN || !visible_on_layer(layer, coords)) return;
    // A text_length of 0 means the text is NUL-terminated and measured here.
    const size_t len = dsc->text_length ? dsc->text_length : strlen(dsc->text);
    if(len == 0) return;
    // With text_local, the text is copied into the task's extra bytes, so the task no longer
    // depends on the caller's buffer.
    const size_t extra = dsc->text_local ? len + 1 : 0;
    auto* copy =
        static_cast<lv_draw_label_dsc_t*>(add_task(layer, LV_DRAW_TASK_TYPE_LABEL, coords, dsc, sizeof(*dsc), extra));
    // The length is stored so the renderer need not measure the text again.
    copy->text_length = static_cast<uint32_t>(len);
    if(dsc->text_local) {
        // copy + 1 is the first byte past the descriptor, where the extra bytes begin.
        char* text = reinterpret_cast<char*>(copy + 1);
        memcpy(text, dsc->text, len);
        text[len] = '\0';
        copy->text = text;
    }
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(!dsc->src || dsc->opa < LV_OPA_MIN || !visible_on_layer(layer, coords)) return;
    add_task(layer, LV_DRAW_TASK_TYPE_IMAGE, coords, dsc, sizeof(*dsc), 0);
}

void lv_draw_layer_dispatch(lv_layer_t* layer) {
    // An empty queue needs no handoff to the renderer.
    if(!layer->draw_task_head) return;
    if(!unit.running) {
        execute_all(layer);
        return;
    }
    // The caller blocks on done until the renderer has executed and freed every task.
    unit.layer = layer;
    lv_thread_sync_signal(&unit.work);
    lv_thread_sync_wait(&unit.done);
}

lv_draw_task_t* lv_draw_get_next_available_task(lv_layer_t* layer, lv_draw_task_t* t_prev, uint8_t draw_unit_id) {
    (void)draw_unit_id;
    // With a single renderer the unit id plays no part; this simply walks the queue.
    return t_prev ? t_prev->next : layer->draw_task_head;
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    // Scales only the object's overall opacity; bg_opa and border_opa stay separate.
    dsc->opa = lv_obj_scale_opa(obj, LV_OPA_COVER);
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    // The gradient is reset, then set only when the style gives a direction: two opaque stops,
    // bg_color at 0 and the gradient colour at 255.
    dsc->bg_grad = lv_grad_dsc_t{};
    const lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
    if(dir != LV_GRAD_DIR_NONE) {
        dsc->bg_grad.dir = dir;
        dsc->bg_grad.stops_count = 2;
        dsc->bg_grad.stops[0] = {dsc->bg_color, LV_OPA_COVER, 0};
        dsc->bg_grad.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part), LV_OPA_COVER, 255};
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
    dsc->border_side = lv_obj_get_style_border_side(obj, part);
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->color = lv_obj_get_style_text_color(obj, part);
    // Text opacity is the style's text opacity scaled by the object's opacity.
    dsc->opa = lv_obj_scale_opa(obj, lv_obj_get_style_text_opa(obj, part));
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->opa = lv_obj_scale_opa(obj, lv_obj_get_style_image_opa(obj, part));
    dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
}

} // extern "C"

void lv_draw_unit_deinit() {
    // The renderer thread keeps waiting, and later dispatches run inline.
    unit.running = false;
}
