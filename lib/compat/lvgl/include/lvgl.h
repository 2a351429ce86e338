#pragma once
// Our graphics library: the LVGL 9 interface this system uses, with its documented
// behaviour, written for this system (lib/compat/lvgl, see docs/areas/lvgl.md).

#include "lv_conf.h"
#include "lv_core.h"
#include "lv_display.h"
#include "lv_draw.h"
#include "lv_fs.h"
#include "lv_obj.h"
#include "lv_os.h"
#include "lv_style.h"
#include "lv_theme.h"
#include "lv_widgets.h"
