// Styles and the styles of objects: selectors, precedence, inheritance and defaults.

#include "lv_internal.h"

namespace {

// Keeps each style as a growable array of property/value pairs, and attaches styles to an object
// through selector entries in obj->styles. Local styles sit at the front of that array, and shared
// styles added later follow them, newest first. A lookup searches the object's entries for the
// part and the best-matching state. For inheritable properties it then falls back to the main part
// and the parent chain, then to the class width or height default, and finally to a fixed default
// per property. Every change ends in lv_obj_refresh_style. The flag table is indexed by property
// id, and its leading 0 fills slot zero.
constexpr uint8_t prop_flags[] = {0,
#define LV_STYLE_FLAGS_ENTRY(name, NAME, type, member, flags) flags,
                                  LV_STYLE_PROPERTIES(LV_STYLE_FLAGS_ENTRY)
#undef LV_STYLE_FLAGS_ENTRY
};

// Searches in insertion order. lv_style_set_prop never adds a property twice, so the first match
// is the only one. The pointer is mutable even for a const style, so callers can overwrite the
// value in place.
lv_style_const_prop_t* find_prop(const lv_style_t* style, lv_style_prop_t prop) {
    for(uint16_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) return &style->props[i];
    }
    return nullptr;
}

// The value of `prop` in the object's own styles for `part` and its current state: among
// the styles whose state bits are all set on the object, the one with the highest state
// value wins, and among equals the first in the list (local styles, then the newest).
bool find_in_obj(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* value) {
    // -1 means nothing found yet; any matching state, being non-negative, beats it.
    int32_t best = -1;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& entry = obj->styles[i];
        // Entries for other parts are ignored; this search has no LV_PART_ANY wildcard.
        if(lv_obj_style_get_selector_part(entry.selector) != part) continue;
        const lv_state_t state = lv_obj_style_get_selector_state(entry.selector);
        // Skips entries that need a state bit the object lacks, and entries not higher than the
        // best so far; using <= lets the earlier entry win a tie. Example: with object state 3 and
        // entries for states 0, 2 and 4, state 4 is skipped and state 2 beats state 0.
        if((state & ~obj->state) != 0 || static_cast<int32_t>(state) <= best) continue;
        // An entry can match the selector yet lack the property, and then later entries are still
        // searched.
        const lv_style_const_prop_t* found = find_prop(entry.style, prop);
        if(!found) continue;
        *value = found->value;
        best = state;
        // A state equal to the object's whole state is the highest any matching entry can have,
        // since it is a superset of every other match, so nothing later can beat it.
        if(state == obj->state) break;
    }
    // *value is left untouched when no entry supplied the property.
    return best >= 0;
}

// Local entries are always inserted at index 0, so they form an unbroken prefix and counting can
// stop at the first shared one.
uint32_t local_count(const lv_obj_t* obj) {
    uint32_t n = 0;
    while(n < obj->style_cnt && obj->styles[n].is_local) n++;
    return n;
}

// Grows the array by one and shifts from the end to keep the order; index may equal style_cnt to
// append.
void insert_entry(lv_obj_t* obj, uint32_t index, const lv_obj_style_t& entry) {
    obj->styles = static_cast<lv_obj_style_t*>(lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    for(uint32_t i = obj->style_cnt; i > index; i--) obj->styles[i] = obj->styles[i - 1];
    obj->styles[index] = entry;
    obj->style_cnt++;
}

// Only local styles belong to the entry and are freed here; shared styles from lv_obj_add_style
// stay with their owner. When the count reaches zero the array is released, leaving styles null.
void remove_entry(lv_obj_t* obj, uint32_t index) {
    if(obj->styles[index].is_local) {
        lv_style_reset(obj->styles[index].style);
        lv_free(obj->styles[index].style);
    }
    for(uint32_t i = index + 1; i < obj->style_cnt; i++) obj->styles[i - 1] = obj->styles[i];
    obj->style_cnt--;
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
}

// A null style refreshes every object. Children are always visited, because a child can use the
// style even when its parent doesn't.
void report_in_tree(lv_obj_t* obj, lv_style_t* style) {
    bool has = style == nullptr;
    for(uint32_t i = 0; !has && i < obj->style_cnt; i++) has = obj->styles[i].style == style;
    if(has) lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    for(uint32_t i = 0; i < obj->child_cnt; i++) report_in_tree(obj->children[i], style);
}

} // namespace

extern "C" {

// Doesn't free anything, so a style that already holds properties needs lv_style_reset instead.
void lv_style_init(lv_style_t* style) {
    *style = lv_style_t{};
}

// Frees the property array and leaves an empty style that can be reused.
void lv_style_reset(lv_style_t* style) {
    lv_free(style->props);
    *style = lv_style_t{};
}

// Overwriting in place keeps each property at most once; otherwise the array grows by one and the
// pair is appended.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    if(lv_style_const_prop_t* found = find_prop(style, prop)) {
        found->value = value;
        return;
    }
    style->props = static_cast<lv_style_const_prop_t*>(
        lv_realloc(style->props, (style->prop_cnt + 1u) * sizeof(lv_style_const_prop_t)));
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

// *value is written only when the result is FOUND.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    const lv_style_const_prop_t* found = find_prop(style, prop);
    if(!found) return LV_STYLE_RES_NOT_FOUND;
    *value = found->value;
    return LV_STYLE_RES_FOUND;
}

// Shifting keeps the remaining order. Removing the last property resets the style so that an empty
// style holds no array. Returns false when the property is absent.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for(uint16_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop != prop) continue;
        for(uint16_t j = i + 1; j < style->prop_cnt; j++) style->props[j - 1] = style->props[j];
        style->prop_cnt--;
        if(style->prop_cnt == 0) lv_style_reset(style);
        return true;
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

uint8_t lv_style_prop_get_flags(lv_style_prop_t prop) {
    // Ids past the table get no flags, which also keeps the index in bounds.
    return prop < LV_STYLE_LAST_BUILT_IN_PROP ? prop_flags[prop] : 0;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    // Properties not listed below default to a num of 0.
    v.num = 0;
    switch(prop) {
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT:
        v.num = LV_COORD_MAX;
        break;
    case LV_STYLE_BG_COLOR:
        v.color = lv_color_white();
        break;
    case LV_STYLE_BG_GRAD_COLOR:
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_TEXT_COLOR:
    case LV_STYLE_IMAGE_RECOLOR:
        v.color = lv_color_black();
        break;
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_OPA:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_IMAGE_OPA:
        v.num = LV_OPA_COVER;
        break;
    case LV_STYLE_BORDER_SIDE:
        v.num = LV_BORDER_SIDE_FULL;
        break;
    case LV_STYLE_TEXT_FONT:
        v.ptr = lv_font_get_default();
        break;
    default:
        break;
    }
    return v;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    // Only inheritable properties look beyond the requested part of the object itself.
    const bool inherit = (lv_style_prop_get_flags(prop) & LV_STYLE_PROP_FLAG_INHERITABLE) != 0;
    const lv_obj_t* own = obj;
    const lv_part_t own_part = part;
    lv_style_value_t value;
    // Example: an inheritable property on a non-main part of A is searched in A's part, then A's
    // main part, then each ancestor's main part. After the first step part stays LV_PART_MAIN, so
    // an ancestor's other parts are never searched.
    while(obj) {
        if(find_in_obj(obj, part, prop, &value)) return value;
        if(!inherit) break;
        // A part inherits from its object's main part first, then from the parent.
        if(part != LV_PART_MAIN) {
            part = LV_PART_MAIN;
            continue;
        }
        obj = obj->parent;
    }
    // Class defaults apply only to the main part's width and height, and only when no style set
    // them. The nearest class with a nonzero default wins; 0 passes on to the base class.
    if(own_part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        for(const lv_obj_class_t* c = own->class_p; c; c = c->base_class) {
            const int32_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if(def != 0) {
                value.num = def;
                return value;
            }
        }
    }
    return lv_style_prop_get_default(prop);
}

// Reuses the local style whose selector matches exactly, so each selector gets at most one local
// style.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* style = nullptr;
    const uint32_t locals = local_count(obj);
    for(uint32_t i = 0; i < locals; i++) {
        if(obj->styles[i].selector == selector) style = obj->styles[i].style;
    }
    if(!style) {
        style = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
        // A new local style goes to index 0, ahead of older locals, so among equal states it wins
        // the lookup tie.
        insert_entry(obj, 0, lv_obj_style_t{style, selector, true});
    }
    lv_style_set_prop(style, prop, value);
    // Only the changed part and property are reported, so layout is marked dirty only for
    // layout-affecting properties.
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

// Needs an exact selector match. A local style emptied here stays attached, now holding no
// properties.
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    const uint32_t locals = local_count(obj);
    for(uint32_t i = 0; i < locals; i++) {
        if(obj->styles[i].selector != selector) continue;
        const bool removed = lv_style_remove_prop(obj->styles[i].style, prop);
        if(removed) lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
        return removed;
    }
    return false;
}

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    // Goes right after the local styles and ahead of older shared styles, so the newest wins ties.
    // The object stores only the pointer and never frees it.
    insert_entry(obj, local_count(obj), lv_obj_style_t{style, selector, false});
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

// LV_PART_ANY and LV_STATE_ANY in the selector act as wildcards, and a null style matches every
// entry. Local entries can match too, and they are freed.
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    const lv_part_t part = lv_obj_style_get_selector_part(selector);
    const lv_state_t state = lv_obj_style_get_selector_state(selector);
    bool removed = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        const lv_obj_style_t& entry = obj->styles[i];
        // Apart from the wildcard, states must be equal, not merely overlap.
        const bool match = (state == LV_STATE_ANY || lv_obj_style_get_selector_state(entry.selector) == state) &&
                           (part == LV_PART_ANY || lv_obj_style_get_selector_part(entry.selector) == part) &&
                           (style == nullptr || entry.style == style);
        if(match) {
            remove_entry(obj, i);
            removed = true;
        } else {
            // Advances only on a miss, because a removal shifts the next entry into slot i.
            i++;
        }
    }
    // One refresh covers all removals; nothing is refreshed when nothing matched.
    if(removed) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

// Walks every screen tree on every display; a null style refreshes every object.
void lv_obj_report_style_change(lv_style_t* style) {
    for(lv_display_t* d = lv_global.displays; d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) report_in_tree(d->screens[i], style);
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    (void)part;
    // The part is ignored, so the whole object is redrawn.
    lv_obj_invalidate(obj);
    const uint8_t flags = lv_style_prop_get_flags(prop);
    // LV_STYLE_PROP_ANY always dirties the layout, since any property may have changed.
    if(prop == LV_STYLE_PROP_ANY || (flags & LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)) lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

} // extern "C"

// Removing from the end avoids shifting. Local styles are freed, and no refresh or event is sent.
void lv_obj_style_free_all(lv_obj_t* obj) {
    while(obj->style_cnt) remove_entry(obj, obj->style_cnt - 1);
}

lv_opa_t lv_obj_scale_opa(const lv_obj_t* obj, lv_opa_t opa) {
    const lv_opa_t whole = lv_obj_get_style_opa(obj, LV_PART_MAIN);
    // A main-part opacity of LV_OPA_MAX or more counts as fully opaque, so opa passes through
    // unscaled.
    return whole >= LV_OPA_MAX ? opa : lv_opa_mul(whole, opa);
}
