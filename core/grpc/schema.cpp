// The process-wide schema cache, .proto compiling and the one entry point of call set-up.
//
// .proto files are read through our own source tree rather than protobuf's DiskSourceTree: it
// opens regular files only (never a FIFO or device, which would block the task), bounds their
// size, checks UTF-8, and gives this program's texts for names that lie in no include path or
// are shadowed. The well-known types come from the compiled-in pool as the fallback database.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "core/grpc/detail.hpp"
#include "core/grpc/grpc.hpp"
#include "core/util/files.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"
#include "core/util/text_input.hpp"
#include "core/util/utf8.hpp"

namespace molvek::grpc {

namespace fs = std::filesystem;

namespace {

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Pool>& cache() {
  static std::map<std::string, Pool> c;
  return c;
}

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out;
}

bool blank(const std::string& s) { return util::trim_unicode(s).empty(); }

constexpr std::string_view kBuiltinNames[] = {
    "google/protobuf/any.proto",       "google/protobuf/api.proto",         "google/protobuf/descriptor.proto",
    "google/protobuf/duration.proto",  "google/protobuf/empty.proto",       "google/protobuf/field_mask.proto",
    "google/protobuf/source_context.proto", "google/protobuf/struct.proto", "google/protobuf/timestamp.proto",
    "google/protobuf/type.proto",      "google/protobuf/wrappers.proto",    "google/protobuf/compiler/plugin.proto"};

}  // namespace

namespace detail {

/// The built-in well-known files as descriptor protos, from the pool compiled into libprotobuf.
/// plugin.proto lives in libprotoc and is present when that library is linked in.
const pb::SimpleDescriptorDatabase& builtin_files() {
  static const auto* db = [] {
    auto* d = new pb::SimpleDescriptorDatabase;
    for (auto name : kBuiltinNames) {
      const pb::FileDescriptor* f = pb::DescriptorPool::generated_pool()->FindFileByName(std::string(name));
      if (!f) continue;
      pb::FileDescriptorProto proto;
      f->CopyTo(&proto);
      d->Add(proto);
    }
    return d;
  }();
  return *db;
}

bool builtin_file(std::string_view name, pb::FileDescriptorProto* out) {
  for (auto n : kBuiltinNames)
    if (n == name) return const_cast<pb::SimpleDescriptorDatabase&>(builtin_files()).FindFileByName(std::string(name), out);
  return false;
}

Result<Pool> own_schema(const std::vector<const pb::FileDescriptor*>& roots) {
  auto schema = std::make_shared<Schema>();
  schema->pool = std::make_unique<pb::DescriptorPool>();
  std::vector<const pb::FileDescriptor*> order;
  std::function<void(const pb::FileDescriptor*)> add = [&](const pb::FileDescriptor* f) {
    if (std::find(order.begin(), order.end(), f) != order.end()) return;
    for (int i = 0; i < f->dependency_count(); ++i) add(f->dependency(i));
    order.push_back(f);
  };
  for (const auto* f : roots) add(f);
  for (const auto* f : order) {
    pb::FileDescriptorProto proto;
    f->CopyTo(&proto);
    const pb::FileDescriptor* copy = schema->pool->BuildFile(proto);
    if (!copy) return make_error(Errc::internal, "could not copy '" + f->name() + "' into the schema");
    if (std::find(roots.begin(), roots.end(), f) != roots.end()) schema->files.push_back(copy);
  }
  schema->factory = std::make_unique<pb::DynamicMessageFactory>(schema->pool.get());
  return Pool(std::move(schema));
}

}  // namespace detail

using detail::builtin_file;

namespace {

// Component-wise path comparison: "a/b/" equals "a/b", "./a" equals "a".
fs::path normal(const fs::path& p) { return p.lexically_normal().empty() ? fs::path(".") : p.lexically_normal(); }
std::string comparable(const fs::path& p) {
  std::string s = normal(p).generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

class ProtoTree : public pb::compiler::SourceTree {
 public:
  ProtoTree(std::vector<fs::path> dirs, util::FolderRule rule) : dirs_(std::move(dirs)), rule_(std::move(rule)) {}

  pb::io::ZeroCopyInputStream* Open(const std::string& name) override {
    const std::string* text = read(name);
    if (!text) return nullptr;
    return new pb::io::ArrayInputStream(text->data(), static_cast<int>(text->size()));
  }
  std::string GetLastErrorMessage() override { return last_error_; }

  /// The file's text by its name below an include dir, read once; null when none holds it.
  const std::string* read(const std::string& name) {
    if (auto it = texts_.find(name); it != texts_.end()) return &it->second;
    if (name.empty() || name.front() == '/') {
      missing_.insert(name);
      last_error_ = "import '" + name + "' not found";
      return nullptr;
    }
    for (const auto& dir : dirs_) {
      fs::path path = dir / name;
      struct stat st{};
      if (::stat(path.c_str(), &st) != 0) continue;
      // Opened as multipart file parts are: never a FIFO or device (which would block the task or
      // read without end), never through a link out of the collection folder.
      const int fd = util::open_by_rule(path, rule_);
      if (fd < 0 && errno == EXDEV && rule_.confines())
        return fail("file '" + name + "': " + util::outside_folder_text(rule_, "read it"));
      if (fd < 0) return fail("error opening file '" + path.string() + "'");
      auto bytes = util::read_regular(fd, kMaxProtoFileBytes);
      if (!bytes && bytes.error().kind == util::kFileTooLarge) return fail("file '" + name + "' is too large");
      if (!bytes) return fail("error opening file '" + path.string() + "'");
      if (!util::is_utf8(*bytes)) return fail("file '" + name + "' is not valid utf-8");
      util::erase_bom(*bytes);
      return &texts_.emplace(name, std::move(*bytes)).first->second;
    }
    missing_.insert(name);
    last_error_ = "import '" + name + "' not found";
    return nullptr;
  }

  /// The name below the first include dir that is a leading part of `path`.
  std::optional<std::string> virtual_name(const fs::path& path) const {
    const std::string p = comparable(path);
    for (const auto& dir : dirs_) {
      std::string d = comparable(dir);
      if (d == ".") {
        if (!path.is_absolute() && !p.starts_with("../")) return p;
        continue;
      }
      if (d == "/" && p.size() > 1) return p.substr(1);
      if (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/') return p.substr(d.size() + 1);
    }
    return std::nullopt;
  }
  /// Where the first include dir holding `name` has it, if any does.
  std::optional<fs::path> first_holder(const std::string& name) const {
    for (const auto& dir : dirs_) {
      std::error_code ec;
      if (fs::exists(dir / name, ec)) return dir / name;
    }
    return std::nullopt;
  }

  const std::optional<std::string>& failure() const { return failure_; }
  const std::set<std::string>& missing() const { return missing_; }

 private:
  const std::string* fail(std::string why) {
    if (!failure_) failure_ = why;
    last_error_ = std::move(why);
    return nullptr;
  }
  std::vector<fs::path> dirs_;
  util::FolderRule rule_;
  std::map<std::string, std::string> texts_;
  std::set<std::string> missing_;
  std::optional<std::string> failure_;
  std::string last_error_;
};

// The names a file imports, from its text: comments blanked, then each `import ["public"|"weak"] "x";`.
std::vector<std::string> imports_of(const std::string& text) {
  std::string s = text;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {  // strings keep a "//" inside them
      char q = s[i];
      for (++i; i < s.size() && s[i] != q; ++i)
        if (s[i] == '\\') ++i;
      continue;
    }
    if (s[i] == '/' && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') s[i++] = ' ';
    } else if (s[i] == '/' && s[i + 1] == '*') {
      while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) s[i++] = ' ';
      if (i + 1 < s.size()) s[i] = s[i + 1] = ' ';
    }
  }
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = s.find("import", pos)) != std::string::npos) {
    bool word_start = pos == 0 || !(std::isalnum(static_cast<unsigned char>(s[pos - 1])) || s[pos - 1] == '_' || s[pos - 1] == '.');
    pos += 6;
    if (!word_start || (pos < s.size() && !util::is_space_ascii(s[pos]) && s[pos] != '"' && s[pos] != '\'')) continue;
    std::size_t i = pos;
    auto skip = [&] {
      while (i < s.size() && util::is_space_ascii(s[i])) ++i;
    };
    skip();
    for (std::string_view kw : {"public", "weak"})
      if (s.compare(i, kw.size(), kw) == 0) {
        i += kw.size();
        skip();
      }
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
    char q = s[i++];
    auto end = s.find(q, i);
    if (end == std::string::npos) break;
    out.push_back(s.substr(i, end - i));
    pos = end;
  }
  return out;
}

// Depth-first over the imports: a cycle or a chain deeper than the bound ends it, before the
// compiler (which recurses per import) sees the files.
std::optional<std::string> check_imports(ProtoTree& tree, const std::string& name, std::vector<std::string>& chain,
                                         std::set<std::string>& done) {
  if (auto it = std::find(chain.begin(), chain.end(), name); it != chain.end()) {
    std::string cycle;
    for (; it != chain.end(); ++it) cycle += *it + " -> ";
    return "import cycle detected: " + cycle + name;
  }
  if (done.count(name)) return std::nullopt;
  if (static_cast<int>(chain.size()) >= kMaxImportDepth)
    return "imports nest deeper than " + std::to_string(kMaxImportDepth) + " files at '" + name + "'";
  const std::string* text = tree.read(name);
  if (!text) return tree.failure();  // a missing file is the compiler's to report
  chain.push_back(name);
  for (const auto& dep : imports_of(*text))
    if (auto e = check_imports(tree, dep, chain, done)) return e;
  chain.pop_back();
  done.insert(name);
  return std::nullopt;
}

struct Collector : pb::compiler::MultiFileErrorCollector {
  std::optional<std::string> first;
  void AddError(const std::string&, int, int, const std::string& message) override {
    if (!first) first = message;
  }
};

// The pool's first fault, with what it is about: for an import fault, the import's name and
// the file that names it.
struct PoolErrors : pb::DescriptorPool::ErrorCollector {
  std::optional<std::string> first;
  ErrorLocation location = OTHER;
  std::string element;
  std::vector<std::string> imports;  // of the file the first fault is in
  void AddError(const std::string&, const std::string& element_name, const pb::Message* descriptor,
                ErrorLocation where, const std::string& message) override {
    if (first) return;
    first = message;
    location = where;
    element = element_name;
    if (const auto* file = dynamic_cast<const pb::FileDescriptorProto*>(descriptor)) {
      imports.assign(file->dependency().begin(), file->dependency().end());
    }
  }
};

// An import fault of the pool in this program's words, decided from the fault's kind and the
// file's imports, never from the pool's text; any other fault as the pool says it.
std::string pool_text(const PoolErrors& errors, const ProtoTree& tree) {
  const std::string& message = *errors.first;
  if (errors.location != PoolErrors::IMPORT) return message;
  const std::string& name = errors.element;
  if (std::count(errors.imports.begin(), errors.imports.end(), name) > 1) return "import '" + name + "' was listed twice";
  if (tree.missing().count(name)) return "import '" + name + "' not found";
  return message;
}

}  // namespace

std::string schema_cache_key(const GrpcTarget& target, const model::GrpcSettings& settings,
                             const util::FolderRule& files) {
  // The same relative names are other files in another folder, and a schema read with the
  // setting on must not serve a call made with it off.
  if (settings.source == model::GrpcSource::proto)
    return "proto|" + join(settings.protoFiles) + "|" + join(settings.importPaths) +
           (files.folder.empty() ? "" : "|" + files.folder.string() + (files.allowOutside ? "|outside" : ""));
  return "reflect|" + target_text(target);
}

Pool cache_schema(const std::string& key, Pool pool) {
  std::lock_guard lock(cache_mutex());
  auto& slot = cache()[key];
  std::swap(slot, pool);
  return pool;
}

Pool cached_schema(const std::string& key) {
  std::lock_guard lock(cache_mutex());
  auto it = cache().find(key);
  return it == cache().end() ? nullptr : it->second;
}

Result<Pool> compile_protos(const std::vector<std::string>& files, const std::vector<std::string>& import_paths,
                            const util::FolderRule& rule) {
  // Relative paths are the collection's (or the home folder's), never the working directory's.
  const fs::path base = !rule.folder.empty() ? rule.folder : !util::home_dir().empty() ? util::home_dir() : fs::path("/");
  auto anchored = [&](const std::string& p) { return fs::path(p).is_absolute() ? fs::path(p) : base / p; };
  std::vector<fs::path> listed;
  std::vector<std::string> as_written;  // what the messages name
  for (const auto& f : files)
    if (!blank(f)) {
      listed.push_back(anchored(f));
      as_written.push_back(f);
    }
  if (listed.empty()) return make_error(Errc::invalid_input, "add at least one .proto file");

  std::vector<fs::path> dirs;
  auto add_dir = [&](const fs::path& d) {
    for (const auto& have : dirs)
      if (comparable(have) == comparable(d)) return;
    dirs.push_back(d);
  };
  for (const auto& p : import_paths)
    if (!blank(p)) add_dir(anchored(p));
  for (const auto& f : listed) add_dir(f.parent_path());

  ProtoTree tree(dirs, rule);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const fs::path& path = listed[i];
    auto name = tree.virtual_name(path);
    std::error_code ec;
    if (!name || !fs::exists(path, ec))
      return make_error(Errc::not_found, "file '" + as_written[i] + "' is not in any include path");
    if (auto holder = tree.first_holder(*name); holder && comparable(*holder) != comparable(path))
      return make_error(Errc::invalid_input,
                        "path '" + as_written[i] + "' is shadowed by '" + holder->string() + "' in the include paths");
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }

  std::set<std::string> done;
  for (const auto& name : names) {
    std::vector<std::string> chain;
    if (auto e = check_imports(tree, name, chain, done)) return make_error(Errc::invalid_input, *e);
  }

  Collector collector;
  pb::SimpleDescriptorDatabase fallback;
  for (auto n : kBuiltinNames) {
    pb::FileDescriptorProto proto;
    if (builtin_file(n, &proto)) fallback.Add(proto);
  }
  pb::compiler::SourceTreeDescriptorDatabase database(&tree, &fallback);
  database.RecordErrorsTo(&collector);
  PoolErrors pool_errors;
  pb::DescriptorPool building(&database, &pool_errors);
  std::vector<const pb::FileDescriptor*> built;
  for (const auto& name : names) {
    const pb::FileDescriptor* f = building.FindFileByName(name);
    if (!f) {
      if (tree.failure()) return make_error(Errc::invalid_input, *tree.failure());
      if (collector.first) return make_error(Errc::invalid_input, *collector.first);
      if (pool_errors.first) return make_error(Errc::invalid_input, pool_text(pool_errors, tree));
      return make_error(Errc::invalid_input, "could not compile '" + name + "'");
    }
    built.push_back(f);
  }
  // The pool above reads through the source tree; the schema gets a copy that stands alone.
  return detail::own_schema(built);
}

asio::awaitable<Result<Pool>> load_schema(GrpcTarget target, model::GrpcSettings settings, Channel channel,
                                          Metadata metadata, bool refresh, util::FolderRule files) {
  const std::string key = schema_cache_key(target, settings, files);
  if (!refresh)
    if (Pool hit = cached_schema(key)) co_return hit;
  Result<Pool> pool = make_error(Errc::internal, "no schema");
  if (settings.source == model::GrpcSource::proto)
    pool = compile_protos(settings.protoFiles, settings.importPaths, files);
  else
    pool = co_await reflect_schema(std::move(channel), std::move(metadata));
  if (!pool) co_return pool.error();
  cache_schema(key, *pool);
  co_return *pool;
}

}  // namespace molvek::grpc
