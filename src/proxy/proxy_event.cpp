/*
 * Turns the listener's state into a JSON object with its members in the order running, host, port.
 */
#include "proxy/proxy_event.hpp"

#include "records/json_text.hpp"

namespace korvane {

OrderedJson write_proxy_status_event(const ProxyStatusEvent& status) {
  OrderedJson object = OrderedJson::object();
  append_member(object, "running", status.running);
  append_member(object, "host", status.host);
  append_member(object, "port", status.port);
  return object;
}

}  // namespace korvane
