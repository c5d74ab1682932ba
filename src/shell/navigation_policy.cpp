#include "shell/navigation_policy.hpp"

#include "shell/asset_response.hpp"

namespace korvane {

NavigationVerdict decide_navigation(NavigationKind kind, std::string_view target) {
  if (kind != NavigationKind::Navigation) return NavigationVerdict::Refuse;
  // Exactly the page origin followed by a path: "korvane://localhost.evil" or a user part is refused.
  if (target.starts_with(kPageOrigin) && target.substr(kPageOrigin.size()).starts_with('/')) return NavigationVerdict::Load;
  if (target == "about:blank") return NavigationVerdict::Load;
  // The address of a frame showing its srcdoc attribute: the HTML preview. The page never sends
  // the window itself there, and the preview's sandbox keeps it from navigating anything else.
  if (target == "about:srcdoc") return NavigationVerdict::Load;
  return NavigationVerdict::Refuse;
}

}  // namespace korvane
