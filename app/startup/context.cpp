#include "app/startup/context.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/service/service.hpp"
#include "app/update/updates.hpp"
#include "core/docs/docs.hpp"

namespace molvek_lib::startup {

namespace shell = molvek::shell;

namespace {

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json u;
  // A build without a service has no feed to name.
  u["endpoints"] = nlohmann::ordered_json::array();
  if (auto feed = molvek_lib::service::service_address("/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}"); !feed.empty()) {
    u["endpoints"].push_back(feed);
  }
  // Without a configured key nothing verifies, so no update can be installed.
  u["pubkey"] = molvek_lib::update::built_in_update_key();
  u["windows"] = {{"installMode", "passive"}};
  return u;
}

// Distance from p to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

shell::TrayIcon default_icon() {
  constexpr int kSize = 32;
  constexpr double kRadius = 5.0;      // corner radius of the square
  constexpr double kStroke = 1.6;      // half width of the mark's strokes
  // The mark: an "M" drawn as one stroke with round caps and joins.
  constexpr double kMark[][2] = {{9, 23}, {9, 10}, {16, 18}, {23, 10}, {23, 23}};
  shell::TrayIcon icon;
  icon.width = icon.height = kSize;
  icon.rgba.resize(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Coverage of the rounded square (1 pixel of soft edge).
      double qx = std::max(std::abs(px - 16.0) - (16.0 - kRadius), 0.0);
      double qy = std::max(std::abs(py - 16.0) - (16.0 - kRadius), 0.0);
      double square = std::clamp(kRadius - std::hypot(qx, qy) + 0.5, 0.0, 1.0);
      double d = 1e9;
      for (std::size_t i = 0; i + 1 < std::size(kMark); ++i) {
        d = std::min(d, segment_distance(px, py, kMark[i][0], kMark[i][1], kMark[i + 1][0], kMark[i + 1][1]));
      }
      double mark = std::clamp(kStroke - d + 0.5, 0.0, 1.0);
      auto* p = &icon.rgba[(y * kSize + x) * 4];
      auto mix = [&](double orange, double white) { return static_cast<std::uint8_t>(std::lround(orange + (white - orange) * mark)); };
      p[0] = mix(0xE2, 0xFF);
      p[1] = mix(0x57, 0xFF);
      p[2] = mix(0x0B, 0xFF);
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square));
    }
  }
  return icon;
}

AppContext generate_context(const shell::AssetTable& assets) {
  AppContext c;
  c.productName = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.window.label = "main";
  c.window.title = "Molvek";
  c.window.width = 1280;
  c.window.height = 820;
  c.window.minWidth = 900;
  c.window.minHeight = 560;
  c.window.page = "/index.html";
  c.devUrl = "http://localhost:1420/";
  c.updater = updater_settings();
  c.icon = default_icon();
  c.package = Package{"Molvek", std::string(kVersion), "Molvek: a desktop API client", "molvek"};
  c.assets = &assets;
  if (c.icon.rgba.size() != 4096) throw std::logic_error("the default window icon is not 32 x 32 RGBA");
  return c;
}

shell::AppSettings shell_settings(const AppContext& context) {
  shell::AppSettings s;
  s.id = context.identifier;
  s.scheme = kScheme;
  s.version = context.version;
  s.assets = context.assets;
  s.windows = {context.window};
  s.openUrlSchemes = {std::string(kTraceLinkScheme)};
  // The docs dialog previews the documentation page in a frame: its one fixed script may run.
  s.inlineScriptHashes = {"'" + molvek::docs::page_script_hash() + "'"};
  return s;
}

}  // namespace molvek_lib::startup
