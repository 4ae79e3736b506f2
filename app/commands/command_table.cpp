/*
 * Holds the fixed list that ties each command name the page may call to the function that runs it.
 * sync_cmd and async_cmd build the rows, and the helper's parameter type decides which alternative
 * of the entry's variant a body lands in. find_command turns the name of a call into a row;
 * invoke_handler in dispatcher.cpp then runs the body at once or starts it as a task, according to
 * that alternative. The table is constant data with no registration step, so it can be read from
 * any thread without a lock.
 */
#include "app/commands/command_table.hpp"

#include <algorithm>
#include <array>

#include "app/commands/bodies.hpp"

namespace molvek_lib::commands {

namespace {

// Both helpers return the plain CommandEntry because kTable's element type and length are deduced
// from its rows, which must all have one type. The typed parameter checks a row's kind: a body
// returning awaitable<Answer> does not convert to SyncBody, so listing run_report with sync_cmd
// would not compile. The entry keeps views of name and args, not copies, so both must outlive the
// table, as string literals do.
constexpr CommandEntry sync_cmd(std::string_view name, std::string_view args, SyncBody body) {
  // Neither find_command nor dispatch reads args, and the body receives only the Call. When a
  // body's arguments change, change this text with them, since the compiler cannot notice a
  // mismatch.
  return CommandEntry{name, args, body};
}
// Turning a synchronous command into an asynchronous one takes edits that must agree: the return
// type in bodies.hpp, the definition, and the helper used in its row. From then on dispatch hands
// the Call to a task, so its caller can no longer count on the answer having been given on return.
constexpr CommandEntry async_cmd(std::string_view name, std::string_view args, AsyncBody body) {
  // Here body selects alternative 1 of the variant, the index that is_async() tests; in sync_cmd
  // it selects alternative 0. Swapping the two alternatives in CommandEntry would invert
  // is_async() while the table still compiled.
  return CommandEntry{name, args, body};
}

// Commands whose work grows with their input are asynchronous (see bodies.hpp): check_response,
// suggest_tests, read_data_file, import_file, import_text, export_http, run_report, docs_html,
// leaks_scan_collection, leaks_scan_text and load_test_html.
// clang-format off
const std::array kTable{
    // Request preparation and OAuth 2.0
    sync_cmd("oauth2_token", "auth, variables, collectionId?, [state]", &auth::oauth2_token),
    sync_cmd("oauth2_clear", "auth, variables, collectionId?, [state]", &auth::oauth2_clear),
    async_cmd("oauth2_refresh", "auth, variables, options, collectionId?, [state]", &auth::oauth2_refresh),
    async_cmd("oauth2_get_token", "auth, variables, options, collectionId?, [state]", &auth::oauth2_get_token),
    async_cmd("oauth2_submit_callback", "url, [state]", &auth::oauth2_submit_callback),
    async_cmd("oauth2_cancel", "[state]", &auth::oauth2_cancel),
    // HTTP engine
    async_cmd("send_request", "request, variables, options, collectionId?, collectionPath?, [auth]", &send::send_request),
    async_cmd("network_test", "url, options", &send::network_test),
    sync_cmd("cert_inspect_ca", "path", &certs::cert_inspect_ca),
    sync_cmd("cert_inspect_client", "cert", &certs::cert_inspect_client),
    sync_cmd("cookies_list", "[state]", &cookies::cookies_list),
    sync_cmd("cookies_save", "cookies, [state]", &cookies::cookies_save),
    // Application shell
    sync_cmd("tray_available", "[tray]", &tray::tray_available),
    sync_cmd("tray_set_close_to_tray", "[tray], enabled", &tray::tray_set_close_to_tray),
    sync_cmd("tray_set_unsaved", "[tray], unsaved", &tray::tray_set_unsaved),
    sync_cmd("tray_quit", "[tray]", &tray::tray_quit),
    sync_cmd("write_text_file", "path, text, shared?", &commands::write_text_file),
    // Collection store
    sync_cmd("collection_folder_exists", "path", &folders::collection_folder_exists),
    async_cmd("collection_folder_load", "[watch], [saves], path, opening?, base?", &folders::collection_folder_load),
    async_cmd("collection_folder_save", "[watch], [saves], collection, path", &folders::collection_folder_save),
    async_cmd("collection_keep_mine", "[watch], [saves], collection, path", &folders::collection_keep_mine),
    async_cmd("collection_folders_watch", "[watch], paths", &folders::collection_folders_watch),
    async_cmd("collection_git_status", "path", &folders::collection_git_status),
    async_cmd("load_workspace", "[watch], [saves]", &workspace::load_workspace),
    async_cmd("save_workspace", "[watch], [saves], workspace", &workspace::save_workspace),
    // Collection runner and checks
    async_cmd("run_collection", "requests, variables, options, data?, iterations?, onResult, [auth], [contracts], "
                            "contract?, collectionId?, collectionPath?", &runner::run_collection),
    async_cmd("check_response", "request, response, variables", &check::check_response),
    async_cmd("suggest_tests", "response", &check::suggest_tests),
    async_cmd("read_data_file", "path", &runner::read_data_file),
    async_cmd("run_report", "name, report, format", &commands::run_report),
    // Importers and exporters
    async_cmd("import_file", "path", &import::import_file),
    async_cmd("import_text", "text, fileName?", &import::import_text),
    sync_cmd("import_curl", "command", &commands::import_curl),
    async_cmd("export_http", "requests, variables", &import::export_http),
    // gRPC client
    async_cmd("grpc_call", "id, request, variables, options, onEvent, collectionId?, collectionPath?, [auth], [protocols]", &protocols::grpc_call),
    async_cmd("grpc_send", "id, data, variables, [protocols]", &protocols::grpc_send),
    async_cmd("grpc_end", "id, [protocols]", &protocols::grpc_end),
    sync_cmd("grpc_cancel", "id, [protocols]", &protocols::grpc_cancel),
    async_cmd("grpc_describe", "request, variables, options, collectionId?, collectionPath?, [auth]", &protocols::grpc_describe),
    async_cmd("graphql_introspect", "request, variables, options, query, collectionId?, [auth]", &protocols::graphql_introspect),
    // Realtime connections
    async_cmd("ws_connect", "id, request, variables, options, collectionId?, collectionPath?, onEvent, [auth], [realtime]", &realtime::ws_connect),
    async_cmd("ws_send", "id, data, binary, variables, [realtime]", &realtime::ws_send),
    async_cmd("ws_ping", "id, [realtime]", &realtime::ws_ping),
    async_cmd("ws_close", "id, code?, reason?, [realtime]", &realtime::ws_close),
    async_cmd("send_streaming", "id, request, variables, options, collectionId?, collectionPath?, onEvent, [auth], [realtime]", &realtime::send_streaming),
    sync_cmd("stream_stop", "id, [realtime]", &realtime::stream_stop),
    // MCP server
    async_cmd("mcp_configure", "[mcp], settings", &mcp::mcp_configure),
    async_cmd("mcp_new_token", "[mcp]", &mcp::mcp_new_token),
    async_cmd("mcp_subscribe", "[mcp], onEvent", &mcp::mcp_subscribe),
    sync_cmd("mcp_answer", "[mcp], id, allow, trust?", &mcp::mcp_answer),
    sync_cmd("mcp_untrust", "[mcp], client", &mcp::mcp_untrust),
    sync_cmd("mcp_clear_activity", "[mcp]", &mcp::mcp_clear_activity),
    // Contract checking
    async_cmd("contract_status", "[state], source, collectionId, collectionPath?, requests, options", &contract::contract_status),
    async_cmd("contract_check", "[state], source, collectionPath?, method, url, response, options", &contract::contract_check),
    async_cmd("contract_accept", "[state], source, collectionId, collectionPath?, options", &contract::contract_accept),
    async_cmd("contract_new_requests", "[state], source, collectionPath?, endpoints, options", &contract::contract_new_requests),
    // Load testing
    async_cmd("load_test_run", "id, requests, variables, data?, config, options, onTick, collectionId?, collectionPath?, [auth], [tests]", &load::load_test_run),
    sync_cmd("load_test_stop", "id, [tests]", &load::load_test_stop),
    async_cmd("load_test_html", "name, report", &load::load_test_html),
    // Mock server
    async_cmd("mock_start", "[state], requests, port", &mock::mock_start),
    async_cmd("mock_stop", "[state]", &mock::mock_stop),
    async_cmd("mock_status", "[state]", &mock::mock_status),
    async_cmd("mock_select", "[state], key, exampleId", &mock::mock_select),
    // Documentation and code generation
    sync_cmd("code_targets", "", &codegen::code_targets),
    sync_cmd("generate_code", "request, variables, target, collectionId?, collectionPath?, options?, [auth]", &commands::generate_code),
    async_cmd("docs_html", "collection, options, sendOptions?", &docs::docs_html),
    // Secret-leak scanner
    async_cmd("leaks_scan_collection", "collection, scope", &leaks::leaks_scan_collection),
    async_cmd("leaks_scan_text", "text", &leaks::leaks_scan_text),
    // AI assistant
    sync_cmd("ai_status", "", &ai::ai_status),
    sync_cmd("ai_save_settings", "apiKey?, model?", &ai::ai_save_settings),
    async_cmd("ai_generate_tests", "request, variables, response, language?", &ai::ai_generate_tests),
    async_cmd("ai_explain_response", "request, variables, response, language?", &ai::ai_explain_response),
    async_cmd("ai_generate_request", "description, current?, variableNames", &ai::ai_generate_request),
    // Crash reports, feedback and updates
    sync_cmd("crash_record", "kind, fatal, message, stack, view?", &crash::crash_record),
    sync_cmd("crash_list", "", &crash::crash_list),
    sync_cmd("crash_discard", "ids", &crash::crash_discard),
    async_cmd("crash_send", "ids", &crash::crash_send),
    sync_cmd("crash_consent", "consent?", &crash::crash_consent),
    sync_cmd("feedback_info", "", &feedback::feedback_info),
    async_cmd("feedback_send", "feedback", &feedback::feedback_send),
    async_cmd("update_check", "[state]", &update::update_check),
    async_cmd("update_install", "[state], onEvent", &update::update_install),
    sync_cmd("update_open_page", "url", &update::update_open_page),
    sync_cmd("service_base", "", &update::service_base),
};
// clang-format on

}  // namespace

// The span is a pointer and a length over kTable itself, with no copy made. kTable has static
// storage, so pointers to its rows stay valid while the program runs, and the const element type
// keeps callers from changing a row. Rows come in the order written above, from oauth2_token to
// service_base.
std::span<const CommandEntry> command_table() { return kTable; }

// The first match wins, so a second row with the same name would never be reached; keep names
// distinct. "ws_send" finds its row; "ws_send " with a trailing space has 8 characters against 7
// and gives nullptr, as does "WS_SEND", whose length agrees but whose bytes differ. An empty name
// matches no row.
const CommandEntry* find_command(std::string_view name) {
  // 81 short names: a linear scan comparing the length first is exact and fast enough.
  auto it = std::find_if(kTable.begin(), kTable.end(), [&](const CommandEntry& e) { return e.name == name; });
  // The end iterator must be tested first because it cannot be dereferenced. Otherwise &*it points
  // at the row inside kTable and does not depend on name, so invoke_handler can move the call, and
  // the name within it, while still using the row.
  return it == kTable.end() ? nullptr : &*it;
}

}  // namespace molvek_lib::commands
