#pragma once
// Class authors' view: every record the public headers use is already complete there.
#include "lvgl.h"
