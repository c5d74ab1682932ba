/*
 * Writes the reply to a started sign-in as an ordered JSON object, flowId before authUrl.
 */
#include "oauth/oauth_start_reply.hpp"

#include "records/json_text.hpp"

namespace korvane {

OrderedJson write_oauth_start_reply(const OAuthStartReply& reply) {
  OrderedJson object = OrderedJson::object();
  append_member(object, "flowId", reply.flow_id);
  append_member(object, "authUrl", reply.auth_url);
  return object;
}

}  // namespace korvane
