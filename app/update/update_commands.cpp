/*
 * Answers the page's commands to check for a newer release, install it, name the web service's
 * base and open one of its pages. update_check stores what it finds in the shared Updates state
 * and update_install takes it from there, so a check must have found a release first. Both hold
 * the mutex only to copy or store.
 */
#include "app/commands/args.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands/runtime.hpp"
#include "app/service/service.hpp"
#include "app/update/updater.hpp"
#include "shell/desktop.hpp"

namespace molvek_lib::update {

namespace {

// An empty kind equals neither value, so a copy of unknown packaging counts as not installable.
bool replaces_itself(const std::optional<service::BundleKind>& kind) {
  return kind == service::BundleKind::appimage || kind == service::BundleKind::nsis;
}

}  // namespace

AsyncAnswer update_check(Call& call) {
  auto state = commands::state_arg<Updates>(call, "state");
  if (!state) co_return state.error();
  Updates& updates = **state;
  UpdaterSettings settings;
  {
    // The lock ends with this block: held across the co_await, it would block other users of the
    // state for as long as the feed takes.
    std::lock_guard lock(updates.mutex);
    settings = updates.settings;
  }
  auto found = co_await commands::run_blocking([&] { return find_release(settings); });
  if (!found) co_return Answer::error_text("Could not check for updates: " + found.error().message);
  std::lock_guard lock(updates.mutex);
  if (!*found) {
    // Forgets an earlier find, so update_install cannot take a release the feed no longer offers.
    // A failed check, answered above, leaves it in place.
    updates.found.reset();
    co_return nullptr;
  }
  const Release& release = **found;
  const bool installable = replaces_itself(settings.bundle) && !release.signature.empty();
  auto info = update_info(release, release.extra, service::bundle_name(settings.bundle), installable, service::service_base().value_or(""));
  // Moved last: `release` refers into `found`, and update_info must have read it before.
  updates.found = std::move(**found);
  co_return info;
}

AsyncAnswer update_install(Call& call) {
  auto state = commands::state_arg<Updates>(call, "state");
  if (!state) co_return state.error();
  auto channel = commands::event_channel_arg(call);
  if (!channel) co_return channel.error();
  Updates& updates = **state;
  std::optional<Release> pending;
  UpdaterSettings settings;
  {
    std::lock_guard lock(updates.mutex);
    // A copy, so a check that ends during the download cannot change what is being installed.
    pending = updates.found;
    settings = updates.settings;
  }
  if (!pending) co_return Answer::error_text("No update to install. Check for updates again.");
  if (!replaces_itself(settings.bundle) || pending->signature.empty()) {
    co_return Answer::error_text("This copy of Molvek cannot update itself. Download the new installer instead.");
  }
  co_return co_await commands::run_blocking([&]() -> Answer {
    std::uint64_t done = 0;
    InstallProgress progress;
    // A message the page no longer hears is dropped; the install goes on.
    progress.onChunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
      // Chunks come as sizes, not positions: 4096 and then 1000 bytes report 4096 and then 5096.
      done += chunk;
      (void)channel->send({{"type", "downloading"}, {"done", done}, {"total", total ? json(*total) : json(nullptr)}});
    };
    progress.onDownloaded = [&] { (void)channel->send({{"type", "installing"}}); };
    if (auto installed = install_release(settings, *pending, progress); !installed) {
      return Answer::error_text("Update failed: " + installed.error().message);
    }
    (void)channel->send({{"type", "restarting"}});
    // install_release fails when appImage is unset, so it holds a value here.
    auto restarted = settings.restart(*settings.appImage);
    // Only a recorded restart (tests) or a failed one comes back here.
    if (!restarted) return Answer::error_text("Update failed: " + restarted.error().message);
    return nullptr;
  });
}

Answer service_base(Call&) {
  if (auto base = service::service_base()) return json(*base);
  return nullptr;
}

Answer update_open_page(Call& call) {
  auto url = commands::text_arg(call, "url");
  if (!url) return url.error();
  const auto service = service::service_base();
  if (!service) return Answer::error_text("This copy of Molvek has no web service, so it has no pages to open.");
  // The added "/" ends the host name: for a base ending in "host", an address that goes on as
  // "host.other/" is refused.
  if (!url->starts_with(*service + "/")) return Answer::error_text("Only " + service::service_host() + " pages can be opened.");
  if (auto opened = molvek::shell::open_url(*url); !opened) {
    return Answer::error_text("Could not open the browser: " + opened.error().message);
  }
  return nullptr;
}

}  // namespace molvek_lib::update
