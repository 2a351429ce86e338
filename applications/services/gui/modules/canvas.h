#pragma once
// A canvas: a widget showing a buffer of RGB pixels that rectangles and text are drawn on
// in passes (canvas_draw_begin ... canvas_draw_end). Every call needs the GUI lock; a pass
// begins and ends under one hold of it.

#include <stdbool.h>
#include <stdint.h>

#include <color.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

// A width x height canvas under `parent`, sized to its buffer; both sizes non-zero.
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);

// Opens a drawing pass, or nests one more level in an open pass.
void canvas_draw_begin(Canvas* canvas);
// Closes one level; closing the outermost renders what was drawn and shows it.
void canvas_draw_end(Canvas* canvas);

// Zeroes (blackens) every pixel at once, inside or outside a pass.
void canvas_clear(Canvas* canvas);
// The fill is also the colour of text.
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);

// In a pass: a rectangle from (x, y) over width x height pixels with a border of the line
// colour and width, filled with the fill colour when `fill`.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
// In a pass: a line of text in the fill colour and the display's normal font. The text is
// not copied and must stay valid until the pass ends. Its first glyph's left edge lands at
// 2 * x and its first line's top at 2 * y (the offsets count twice), and lines break at the
// canvas's right edge counted from x.
void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text);

#ifdef __cplusplus
}
#endif
