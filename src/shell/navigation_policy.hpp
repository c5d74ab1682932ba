#pragma once
// Which navigations the window lets load. The page stays on its own origin; the one other document
// it may show is the result viewer's HTML preview, a sandboxed frame whose document comes from its
// srcdoc attribute and so navigates to "about:srcdoc".
#include <string_view>

namespace korvane {

enum class NavigationKind {
  Navigation,  // a load in the window or in one of its frames
  NewWindow,   // a link or script asking for a new window
};

enum class NavigationVerdict {
  Load,    // let the webview load it
  Refuse,  // ignore it (a new-window link may still go to the system's handler)
};

NavigationVerdict decide_navigation(NavigationKind kind, std::string_view target);

}  // namespace korvane
