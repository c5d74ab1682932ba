#pragma once
// Tests only: a script run in the page once it has loaded, whose JSON result is printed as one
// line "KORVANE_PROBE_RESULT <json>" (or "KORVANE_PROBE_ERROR <message>") before the window that
// holds the view closes. The release program never sets one (see GtkShellOptions::test_probe).
#include <string>

#include <webkit2/webkit2.h>

namespace korvane {

// Runs `script`, a JavaScript async function body, after the first load of `view` finishes.
void attach_window_test_probe(WebKitWebView* view, std::string script);

}  // namespace korvane
