#pragma once
// A flex layout: a widget that stacks its children in a row or a column; children of a
// column span its width, children of a row its height.

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexLayout FlexLayout;

// Used as the library's flex flow.
typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
// The layout as the parent of its children.
Widget* flex_layout_get_base(FlexLayout* flex);
// Deletes the layout and every widget inside it.
void flex_layout_free(FlexLayout* flex);

#ifdef __cplusplus
}
#endif
