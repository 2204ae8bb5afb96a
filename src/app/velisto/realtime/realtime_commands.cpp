/*
 * Exposes the client secret exchange as a command: it reads the language argument, makes an HTTP
 * client for this one call and answers the secret as a JSON string, or passes the error on.
 */
#include "realtime_commands.h"

#include "client_secret.h"
#include "commands.h"

void register_realtime_commands() {
    // Blocks on the network: runs on the blocking pool.
    cmd::register_command("vl_create_token", cmd::Kind::Pool,
                          [](const fw::Invoke& inv) -> Result<json> {
                              VL_TRY(language, cmd::arg_string(inv, "language"));
                              auto http = make_curl_http_client();
                              VL_TRY(secret, create_realtime_client_secret(language, *http));
                              return json(secret);
                          });
}
