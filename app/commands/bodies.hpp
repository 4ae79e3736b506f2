#pragma once
// The body of every command of the table (app/commands/command_table.cpp), by the feature module that
// owns it. A feature defines its bodies with exactly these signatures in its own folder
// app/<module>/ (see app/README.md). A command whose feature is not built yet is listed in
// app/commands/not_built.cpp instead and answers "Command {name} is not available in this build";
// the link fails unless every command has exactly one of the two.
//
// Synchronous bodies run on the main thread inside the dispatcher's call.
// Asynchronous bodies run as coroutines on the command thread pool (commands::runtime()); the
// Call they borrow lives until the coroutine ends. A command whose work grows with its input
// (a file, a pasted text, a response body, a list of requests) is asynchronous whatever its
// feature calls it, so the window keeps answering while it runs; the page sees no difference. An exception escaping either kind is answered
// as an error, so the page never waits.

#include <boost/asio/awaitable.hpp>

#include "app/commands/call.hpp"

namespace molvek_lib {

using commands::Answer;
using commands::Call;
using commands::Channel;
using commands::json;
using AsyncAnswer = boost::asio::awaitable<commands::Answer>;

namespace auth {  // app/auth: OAuth 2.0 tokens and sign-in
Answer oauth2_token(Call& call);
Answer oauth2_clear(Call& call);
AsyncAnswer oauth2_refresh(Call& call);
AsyncAnswer oauth2_get_token(Call& call);
AsyncAnswer oauth2_submit_callback(Call& call);
AsyncAnswer oauth2_cancel(Call& call);
}  // namespace auth

namespace send {  // app/send: sending one request, the connection test
AsyncAnswer send_request(Call& call);
AsyncAnswer network_test(Call& call);
}  // namespace send

namespace certs {  // app/certs: certificate inspection
Answer cert_inspect_ca(Call& call);
Answer cert_inspect_client(Call& call);
}  // namespace certs

namespace cookies {  // app/cookies: the cookie jar of AuthState
Answer cookies_list(Call& call);
Answer cookies_save(Call& call);
}  // namespace cookies

namespace tray {  // app/tray
Answer tray_available(Call& call);
Answer tray_set_close_to_tray(Call& call);
Answer tray_set_unsaved(Call& call);
Answer tray_quit(Call& call);
}  // namespace tray

namespace commands {  // app/commands: the commands answered inside the dispatcher
Answer write_text_file(Call& call);
AsyncAnswer run_report(Call& call);
Answer import_curl(Call& call);
Answer generate_code(Call& call);
}  // namespace commands

namespace folders {  // app/folders: collection folders
Answer collection_folder_exists(Call& call);
AsyncAnswer collection_folder_load(Call& call);
AsyncAnswer collection_folder_save(Call& call);
AsyncAnswer collection_keep_mine(Call& call);
AsyncAnswer collection_folders_watch(Call& call);
AsyncAnswer collection_git_status(Call& call);
}  // namespace folders

namespace workspace {  // app/workspace: the workspace file and its saves
AsyncAnswer load_workspace(Call& call);
AsyncAnswer save_workspace(Call& call);
}  // namespace workspace

namespace runner {  // app/runner: collection runs and their data files
AsyncAnswer run_collection(Call& call);
AsyncAnswer read_data_file(Call& call);
}  // namespace runner

namespace check {  // app/check: checking a response, suggested tests
AsyncAnswer check_response(Call& call);
AsyncAnswer suggest_tests(Call& call);
}  // namespace check

namespace import {  // app/import: importing collections, exporting .http files
AsyncAnswer import_file(Call& call);
AsyncAnswer import_text(Call& call);
AsyncAnswer export_http(Call& call);
}  // namespace import

namespace mock {  // app/mock: the mock server
AsyncAnswer mock_start(Call& call);
AsyncAnswer mock_stop(Call& call);
AsyncAnswer mock_status(Call& call);
AsyncAnswer mock_select(Call& call);
}  // namespace mock

namespace codegen {  // app/codegen
Answer code_targets(Call& call);
}  // namespace codegen

namespace docs {  // app/docs
AsyncAnswer docs_html(Call& call);
}  // namespace docs

namespace leaks {  // app/leaks
AsyncAnswer leaks_scan_collection(Call& call);
AsyncAnswer leaks_scan_text(Call& call);
}  // namespace leaks

namespace ai {  // app/ai: the AI assistant
Answer ai_status(Call& call);
Answer ai_save_settings(Call& call);
AsyncAnswer ai_generate_tests(Call& call);
AsyncAnswer ai_explain_response(Call& call);
AsyncAnswer ai_generate_request(Call& call);
}  // namespace ai

namespace protocols {  // app/protocols: gRPC and GraphQL
AsyncAnswer grpc_call(Call& call);
AsyncAnswer grpc_send(Call& call);
AsyncAnswer grpc_end(Call& call);
Answer grpc_cancel(Call& call);
AsyncAnswer grpc_describe(Call& call);
AsyncAnswer graphql_introspect(Call& call);
}  // namespace protocols

namespace realtime {  // app/realtime: WebSocket sessions and streamed sends
AsyncAnswer send_streaming(Call& call);
Answer stream_stop(Call& call);
AsyncAnswer ws_connect(Call& call);
AsyncAnswer ws_send(Call& call);
AsyncAnswer ws_ping(Call& call);
AsyncAnswer ws_close(Call& call);
}  // namespace realtime

namespace mcp {  // app/mcp
AsyncAnswer mcp_configure(Call& call);
AsyncAnswer mcp_new_token(Call& call);
AsyncAnswer mcp_subscribe(Call& call);
Answer mcp_answer(Call& call);
Answer mcp_untrust(Call& call);
Answer mcp_clear_activity(Call& call);
}  // namespace mcp

namespace contract {  // app/contract
AsyncAnswer contract_status(Call& call);
AsyncAnswer contract_check(Call& call);
AsyncAnswer contract_accept(Call& call);
AsyncAnswer contract_new_requests(Call& call);
}  // namespace contract

namespace load {  // app/load
AsyncAnswer load_test_run(Call& call);
Answer load_test_stop(Call& call);
AsyncAnswer load_test_html(Call& call);
}  // namespace load

namespace crash {  // app/crash
Answer crash_record(Call& call);
Answer crash_list(Call& call);
Answer crash_discard(Call& call);
AsyncAnswer crash_send(Call& call);
Answer crash_consent(Call& call);
}  // namespace crash

namespace feedback {  // app/feedback
Answer feedback_info(Call& call);
AsyncAnswer feedback_send(Call& call);
}  // namespace feedback

namespace update {  // app/update
AsyncAnswer update_check(Call& call);
AsyncAnswer update_install(Call& call);
Answer update_open_page(Call& call);
Answer service_base(Call& call);
}  // namespace update

}  // namespace molvek_lib
