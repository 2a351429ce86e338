#pragma once
// The list-like widgets whose look the themes set: menu, submenu and variable-item list, with
// their items. Only their classes and construction exist; the operations that fill and drive
// them are not part of this system.

#include <stdint.h>

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;
typedef struct MenuItem MenuItem;
typedef struct Submenu Submenu;
typedef struct SubmenuItem SubmenuItem;
typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;
typedef struct VarItemEditor VarItemEditor;

typedef void (*MenuItemCallback)(uint32_t index, void* context);
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

typedef enum {
    VarItemFlagMinIsInf = 1,
    VarItemFlagMaxIsInf = 2,
} VarItemFlag;

typedef struct {
    char** text; // owned array of owned texts
    uint32_t count;
} VarItemSelectorChoices;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

#ifdef __cplusplus
}
#endif
