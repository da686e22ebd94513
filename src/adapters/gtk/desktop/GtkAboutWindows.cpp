/*
 * Builds the About panel from a description of its content and keeps it as a reusable, hideable
 * window. Creation makes the window, then one widget for each content item in a vertical box, then
 * the signal handlers; the window itself stays hidden until it is ordered to the front. Button
 * clicks and Escape both end in the one action handler, the first with the item's action and the
 * second with the cancel action. Handlers that need the panel hold it weakly, so its owner alone
 * decides how long it lives.
 */
#include "adapters/gtk/desktop/GtkAboutWindows.h"

#include "adapters/gtk/desktop/PanelAppearance.h"
#include "adapters/gtk/toolkit/GtkAppWindow.h"
#include "adapters/gtk/toolkit/JoinApplication.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {
namespace {

using Weak = std::weak_ptr<GtkAboutWindow>;

// Tries "<name>.png", then "<name>.svg"; a file that is absent or cannot be read yields null and
// the loop moves on. The picture keeps its proportions within the given size, and the size request
// reserves the whole area even when the picture fills only part of it.
GtkWidget* imageFor(const StackItem& item, const std::filesystem::path& resources) {
    const int width = static_cast<int>(item.imageWidth);
    const int height = static_cast<int>(item.imageHeight);
    for (const char* extension : {".png", ".svg"}) {
        const auto file = resources / (item.imageName + extension);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), width, height, TRUE, nullptr)) {
            GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
            // The image widget holds its own reference.
            g_object_unref(pixbuf);
            gtk_widget_set_size_request(image, width, height);
            return image;
        }
    }
    GtkWidget* image = gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(image), width);
    gtk_widget_set_size_request(image, width, height);
    return image;
}

// Joins the runs into one label and styles each through attributes over its part of the text. A
// single run in the secondary colour dims the whole label, since the style class applies to the
// widget and not to a range.
GtkWidget* labelFor(const StackItem& item) {
    std::string text;
    PangoAttrList* attributes = pango_attr_list_new();
    bool secondary = false;
    for (const TextRun& run : item.runs) {
        // Pango counts bytes, not characters, as `size()` does: after "Hi " a run "é" covers 3 to
        // 5.
        const guint start = static_cast<guint>(text.size());
        text += run.text;
        const guint end = static_cast<guint>(text.size());
        auto add = [&](PangoAttribute* attribute) {
            attribute->start_index = start;
            attribute->end_index = end;
            // The list takes ownership of the attribute, so only the list is released below.
            pango_attr_list_insert(attributes, attribute);
        };
        // Pango wants the size in units of 1/1024, so 13 becomes 13312. An absolute size does not
        // vary with the screen's font resolution.
        add(pango_attr_size_new_absolute(static_cast<int>(run.fontSize * PANGO_SCALE)));
        add(pango_attr_weight_new(run.weight == FontWeight::semibold ? PANGO_WEIGHT_SEMIBOLD
                                  : run.weight == FontWeight::bold   ? PANGO_WEIGHT_BOLD
                                  : run.weight == FontWeight::medium ? PANGO_WEIGHT_MEDIUM
                                                                     : PANGO_WEIGHT_NORMAL));
        if (run.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
        secondary = secondary || run.color == TextColor::secondaryLabel;
    }
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    if (secondary) gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
    return label;
}

}  // namespace

std::shared_ptr<GtkAboutWindow> GtkAboutWindow::create(const AboutWindowContent& content,
                                                       const std::filesystem::path& resources,
                                                       AboutWindowFactory::ActionHandler onAction) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK keeps a reference of its own to a toplevel. This one is ours and is dropped in the
    // destructor, so `window_` stays a valid object until then.
    g_object_ref_sink(window);
    std::shared_ptr<GtkAboutWindow> made(new GtkAboutWindow(window, std::move(onAction)));
    gtk_window_set_title(window, content.windowTitle.c_str());
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    joinApplication(window);
    if (content.titleHidden && GtkAppWindow::drawsOwnTitlebar(window)) {
        // The title stays for the desktop's window list; the bar shows only the close button.
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), "close:");
        // Without a custom title the header bar would show the window's title.
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
        gtk_widget_show_all(bar);
        gtk_window_set_titlebar(window, bar);
    }

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_top(stack, static_cast<int>(content.edgeInsets.top));
    gtk_widget_set_margin_start(stack, static_cast<int>(content.edgeInsets.left));
    gtk_widget_set_margin_bottom(stack, static_cast<int>(content.edgeInsets.bottom));
    gtk_widget_set_margin_end(stack, static_cast<int>(content.edgeInsets.right));
    // Margins lie outside the requested size, so they are taken off first: a stack width of 300
    // with insets of 20 on both sides requests 260, and the whole again takes 300.
    const double innerWidth = content.stackWidth - content.edgeInsets.left - content.edgeInsets.right;
    gtk_widget_set_size_request(stack, static_cast<int>(innerWidth), -1);
    made->stack_ = stack;

    for (std::size_t i = 0; i < content.items.size(); ++i) {
        const StackItem& item = content.items[i];
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case StackItem::Kind::image: widget = imageFor(item, resources); break;
        case StackItem::Kind::label: widget = labelFor(item); break;
        case StackItem::Kind::button: {
            widget = gtk_button_new_with_label(item.buttonTitle.c_str());
            gtk_widget_set_size_request(widget, static_cast<int>(content.stackWidth - item.stackWidthInset), -1);
            using Action = std::pair<Weak, std::string>;
            // The handler's data is owned by the connection and deleted with it. A strong pointer
            // here would make the panel own itself through its button and never be freed.
            g_signal_connect_data(widget, "clicked", G_CALLBACK(+[](GtkButton*, Action* action) {
                                      if (auto self = action->first.lock()) self->onAction_(action->second);
                                  }),
                                  new Action(made, item.action),
                                  [](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags(0));
            break;
        }
        }
        gtk_widget_set_halign(widget, GTK_ALIGN_CENTER);
        // The box has no spacing of its own, so each gap is the bottom margin of the item above
        // it. An item's custom spacing replaces the common one, and the last item gets none.
        if (i + 1 < content.items.size()) {
            gtk_widget_set_margin_bottom(widget, static_cast<int>(item.customSpacingAfter.value_or(content.spacing)));
        }
        gtk_box_pack_start(GTK_BOX(stack), widget, FALSE, FALSE, 0);
        made->items_.push_back(widget);
    }
    // The window is as wide as the stack; buttons may not widen it.
    GtkWidget* frame = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(frame), stack);
    gtk_container_add(GTK_CONTAINER(window), frame);
    gtk_widget_show_all(frame);

    // Returning TRUE stops GTK's default of destroying the window, so the panel can be shown again
    // later.
    connectWeak(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, Weak*) -> gboolean {
                    gtk_widget_hide(widget);
                    return TRUE;
                }),
                Weak(made));
    // Escape only sends the action; hiding the panel is left to whoever handles it. Other keys go
    // on to GTK.
    connectWeak(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, Weak* self) -> gboolean {
                    if (event->keyval != GDK_KEY_Escape) return FALSE;
                    if (auto about = self->lock()) about->send(AboutWindowFactory::cancelOperation.data());
                    return TRUE;
                }),
                Weak(made));
    if (content.movableByWindowBackground) {
        gtk_widget_add_events(frame, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(frame, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
                             // Other buttons are passed on, so only the primary one starts a move.
                             // The window manager then carries on the move from the given screen
                             // position.
                             if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
                             gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), event->button,
                                                        static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                                        event->time);
                             return TRUE;
                         }),
                         nullptr);
    }
    return made;
}

// Destroying takes the window off the screen and out of GTK's own list; the unref then gives back
// the reference taken in `create`.
GtkAboutWindow::~GtkAboutWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void GtkAboutWindow::setAppearance(AppearanceName appearance) {
    appearance_ = appearance;
    PanelAppearance::apply(GTK_WIDGET(window_), appearance);
}

void GtkAboutWindow::makeKeyAndOrderFront() {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

// Clears the focus, so that no button starts out focused.
void GtkAboutWindow::makeWindowFirstResponder() { gtk_window_set_focus(window_, nullptr); }

void GtkAboutWindow::close() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool GtkAboutWindow::isVisible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// The caller owns the panel; `last_` is weak and does not prolong its life.
std::shared_ptr<AboutWindow> GtkAboutWindows::make(const AboutWindowContent& content, ActionHandler onAction) {
    auto window = GtkAboutWindow::create(content, resources_, std::move(onAction));
    last_ = window;
    return window;
}

}  // namespace norv
