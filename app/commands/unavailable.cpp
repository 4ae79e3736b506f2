// Weak defaults for every command body: a command whose feature is not part of this build answers
// an honest error instead of pretending to succeed. A feature's own definition of the body (same
// signature, in app/<module>/) replaces the default at link time.

#include "app/commands/bodies.hpp"
#include "app/commands/command_table.hpp"

namespace molvek_lib::commands {

// Reads nothing from the call but its name, so both kinds of default below can share it: the plain
// ones return this Answer, the asynchronous ones co_return it. No argument is decoded, so a call
// with missing or malformed arguments gets the same answer as a well-formed one.
Answer not_available(const Call& call) {
  // An error and not a null value, because null is a real success answer for some commands,
  // write_text_file among them. A call to mock_start that lands here answers "Command mock_start
  // is not available in this build".
  return Answer::error_text("Command " + call.command() + " is not available in this build");
}

}  // namespace molvek_lib::commands

// NOLINTBEGIN: one line per body keeps the list readable.
#define MOLVEK_UNAVAILABLE(ns, name) \
  __attribute__((weak)) molvek_lib::Answer molvek_lib::ns::name(molvek_lib::Call& call) { \
    return molvek_lib::commands::not_available(call); \
  }
// The co_return makes the body a coroutine, as its AsyncAnswer return type needs. It holds the
// call by reference, so the Call must live until the answer is produced; run_async keeps it in its
// own frame while it awaits the body. The weak attribute lets an ordinary definition of the same
// function win at link time without a duplicate symbol error.
#define MOLVEK_UNAVAILABLE_ASYNC(ns, name) \
  __attribute__((weak)) molvek_lib::AsyncAnswer molvek_lib::ns::name(molvek_lib::Call& call) { \
    co_return molvek_lib::commands::not_available(call); \
  }

// The first argument is a namespace inside molvek_lib and the second the function in it, so
// (cookies, cookies_list) defines molvek_lib::cookies::cookies_list, which the definition in
// app/cookies replaces. The names are qualified, so each body must already be declared in its
// namespace, and the choice of macro must match the declared return type: functions cannot differ
// by return type alone, so a mismatch fails the compile. The lines stand at global scope because a
// qualified definition has to sit in a namespace enclosing the declared one.
MOLVEK_UNAVAILABLE(auth, oauth2_token)
MOLVEK_UNAVAILABLE(auth, oauth2_clear)
MOLVEK_UNAVAILABLE_ASYNC(auth, oauth2_refresh)
MOLVEK_UNAVAILABLE_ASYNC(auth, oauth2_get_token)
MOLVEK_UNAVAILABLE_ASYNC(auth, oauth2_submit_callback)
MOLVEK_UNAVAILABLE_ASYNC(auth, oauth2_cancel)
MOLVEK_UNAVAILABLE_ASYNC(send, send_request)
MOLVEK_UNAVAILABLE_ASYNC(send, network_test)
MOLVEK_UNAVAILABLE(certs, cert_inspect_ca)
MOLVEK_UNAVAILABLE(certs, cert_inspect_client)
MOLVEK_UNAVAILABLE(cookies, cookies_list)
MOLVEK_UNAVAILABLE(cookies, cookies_save)
MOLVEK_UNAVAILABLE(tray, tray_available)
MOLVEK_UNAVAILABLE(tray, tray_set_close_to_tray)
MOLVEK_UNAVAILABLE(commands, write_text_file)
MOLVEK_UNAVAILABLE(commands, run_report)
MOLVEK_UNAVAILABLE(commands, import_curl)
MOLVEK_UNAVAILABLE(commands, generate_code)
MOLVEK_UNAVAILABLE(commands, ai_save_settings)
MOLVEK_UNAVAILABLE(folders, collection_folder_exists)
MOLVEK_UNAVAILABLE(folders, collection_folder_load)
MOLVEK_UNAVAILABLE(folders, collection_folder_save)
MOLVEK_UNAVAILABLE(folders, collection_folders_watch)
MOLVEK_UNAVAILABLE_ASYNC(folders, collection_git_status)
MOLVEK_UNAVAILABLE(folders, load_workspace)
MOLVEK_UNAVAILABLE(folders, save_workspace)
MOLVEK_UNAVAILABLE_ASYNC(runner, run_collection)
MOLVEK_UNAVAILABLE(check, check_response)
MOLVEK_UNAVAILABLE(check, suggest_tests)
MOLVEK_UNAVAILABLE(runner, read_data_file)
MOLVEK_UNAVAILABLE(import, import_file)
MOLVEK_UNAVAILABLE(import, import_text)
MOLVEK_UNAVAILABLE(import, export_http)
MOLVEK_UNAVAILABLE_ASYNC(mock, mock_start)
MOLVEK_UNAVAILABLE_ASYNC(mock, mock_stop)
MOLVEK_UNAVAILABLE_ASYNC(mock, mock_status)
MOLVEK_UNAVAILABLE_ASYNC(mock, mock_select)
MOLVEK_UNAVAILABLE(codegen, code_targets)
MOLVEK_UNAVAILABLE(docs, docs_html)
MOLVEK_UNAVAILABLE(leaks, leaks_scan_collection)
MOLVEK_UNAVAILABLE(leaks, leaks_scan_text)
MOLVEK_UNAVAILABLE(ai, ai_status)
MOLVEK_UNAVAILABLE_ASYNC(ai, ai_generate_tests)
MOLVEK_UNAVAILABLE_ASYNC(ai, ai_explain_response)
MOLVEK_UNAVAILABLE_ASYNC(ai, ai_generate_request)
MOLVEK_UNAVAILABLE_ASYNC(protocols, grpc_call)
MOLVEK_UNAVAILABLE_ASYNC(protocols, grpc_send)
MOLVEK_UNAVAILABLE_ASYNC(protocols, grpc_end)
MOLVEK_UNAVAILABLE(protocols, grpc_cancel)
MOLVEK_UNAVAILABLE_ASYNC(protocols, grpc_describe)
MOLVEK_UNAVAILABLE_ASYNC(protocols, graphql_introspect)
MOLVEK_UNAVAILABLE_ASYNC(realtime, ws_connect)
MOLVEK_UNAVAILABLE_ASYNC(realtime, ws_send)
MOLVEK_UNAVAILABLE_ASYNC(realtime, ws_ping)
MOLVEK_UNAVAILABLE_ASYNC(realtime, ws_close)
MOLVEK_UNAVAILABLE_ASYNC(send, send_streaming)
MOLVEK_UNAVAILABLE(send, stream_stop)
MOLVEK_UNAVAILABLE_ASYNC(mcp, mcp_configure)
MOLVEK_UNAVAILABLE_ASYNC(mcp, mcp_new_token)
MOLVEK_UNAVAILABLE_ASYNC(mcp, mcp_subscribe)
MOLVEK_UNAVAILABLE(mcp, mcp_answer)
MOLVEK_UNAVAILABLE(mcp, mcp_untrust)
MOLVEK_UNAVAILABLE(mcp, mcp_clear_activity)
MOLVEK_UNAVAILABLE_ASYNC(contract, contract_status)
MOLVEK_UNAVAILABLE_ASYNC(contract, contract_check)
MOLVEK_UNAVAILABLE_ASYNC(contract, contract_accept)
MOLVEK_UNAVAILABLE_ASYNC(contract, contract_new_requests)
MOLVEK_UNAVAILABLE_ASYNC(load, load_test_run)
MOLVEK_UNAVAILABLE(load, load_test_stop)
MOLVEK_UNAVAILABLE(load, load_test_html)
MOLVEK_UNAVAILABLE(crash, crash_record)
MOLVEK_UNAVAILABLE(crash, crash_list)
MOLVEK_UNAVAILABLE(crash, crash_discard)
MOLVEK_UNAVAILABLE_ASYNC(crash, crash_send)
MOLVEK_UNAVAILABLE(feedback, feedback_info)
MOLVEK_UNAVAILABLE_ASYNC(feedback, feedback_send)
MOLVEK_UNAVAILABLE_ASYNC(update, update_check)
MOLVEK_UNAVAILABLE_ASYNC(update, update_install)
MOLVEK_UNAVAILABLE(update, update_open_page)
// NOLINTEND
