#pragma once
// A label: a widget showing a text, which it owns.

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

// An empty label under `parent`.
Label* label_alloc(Widget* parent);
void label_free(Label* label);
void label_set_text(Label* label, const char* text);
// printf rules.
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
