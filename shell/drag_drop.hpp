#pragma once
// The window's native drag-and-drop, told to its page as the event "drag-drop" with the payload
// {"kind": "enter" | "over" | "leave" | "drop", "paths": [...]}: the page's own drop event
// carries no paths, so a page that imports what the user drops listens to this one.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace molvek::shell {

namespace detail {
struct ViewLink;
}

/// The local paths of a text/uri-list (file: URIs only; others are passed over).
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

/// Hears drags over VIEW from other applications (drags that start in the page are its own)
/// and sends them to the view's page; WebKit's own handling goes on unchanged. Main thread.
void watch_drag_drop(GtkWidget* view, const std::shared_ptr<detail::ViewLink>& link);

}  // namespace molvek::shell
