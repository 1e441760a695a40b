// The latest few drawings that recur from page to page, the most recent first, each known by what it
// is drawn from. One that comes a second time is recorded into a surface of its own, which the PDF
// holds once and shows on every page where the same drawing recurs: the pages of a card run differ
// in their numbers, not in their grid or their headings.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// `Key` what a drawing is known by (compared with ==), `Kept` what is kept beside it to record it.
template <typename Key, typename Kept>
class RecurringForms {
   public:
    static constexpr std::size_t kKept = 4;

    struct Form {
        Key key;
        Kept kept;
        cairo_surface_t* surface;  // nothing until the drawing comes a second time
    };

    RecurringForms() = default;
    ~RecurringForms() {
        for (const Form& form : forms_) cairo_surface_destroy(form.surface);
    }
    RecurringForms(const RecurringForms&) = delete;
    RecurringForms& operator=(const RecurringForms&) = delete;

    // The drawing known by `key`, now the most recent; nothing where it is not kept.
    Form* find(const Key& key) {
        const auto seen =
            std::find_if(forms_.begin(), forms_.end(), [&](const Form& f) { return f.key == key; });
        if (seen == forms_.end()) return nullptr;
        std::rotate(forms_.begin(), seen, seen + 1);
        return &forms_.front();
    }
    // Keeps a drawing seen for the first time as the most recent; the oldest goes when there are
    // kKept already.
    void add(Key key, Kept kept) {
        if (forms_.size() == kKept) {
            cairo_surface_destroy(forms_.back().surface);
            forms_.pop_back();
        }
        forms_.insert(forms_.begin(), Form{std::move(key), std::move(kept), nullptr});
    }
    // Shows `form` on the page of `cr`, `width` by `height` points; the first time it is shown,
    // draw(cairo_t*) records it.
    template <typename Draw>
    static void show(cairo_t* cr, Form& form, double width, double height, const Draw& draw) {
        if (form.surface == nullptr) {
            const cairo_rectangle_t page{0, 0, width, height};
            form.surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page);
            cairo_t* recording = cairo_create(form.surface);
            draw(recording);
            cairo_destroy(recording);
        }
        cairo_set_source_surface(cr, form.surface, 0, 0);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
    }

   private:
    std::vector<Form> forms_;
};
