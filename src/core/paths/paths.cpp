#include "core/paths/paths.hpp"

#include "platform/env.hpp"
#include "platform/folders.hpp"
#include "platform/fs.hpp"

namespace launcher::paths {

namespace {

// config.json is a few kilobytes; anything far larger is not a launcher configuration.
constexpr std::uint64_t kMaxLegacyConfigBytes = 16u << 20;

}  // namespace

Result<std::string> baseLocalAppData() {
  if (auto v = platform::get_env("LOCALAPPDATA"); v && !v->empty()) return *v;
  return platform::local_app_data_dir();
}

Paths FromBase(const std::string& base) {
  Paths p;
  p.BaseDir = Clean(base);
  p.ConfigPath = Join({p.BaseDir, "config.json"});
  p.CacheDir = Join({p.BaseDir, "cache"});
  p.LogsDir = Join({p.BaseDir, "logs"});
  p.UpdatesDir = Join({p.BaseDir, "updates"});
  p.TempDir = Join({p.BaseDir, "temp"});
  p.RemoteConfigCache = Join({p.CacheDir, "remote-config.json"});
  p.NewsCache = Join({p.CacheDir, "news.json"});
  p.StatusCache = Join({p.CacheDir, "status.json"});
  p.ClientManifestCache = Join({p.CacheDir, "client-manifest.json"});
  p.LauncherManifestCache = Join({p.CacheDir, "launcher-manifest.json"});
  p.BrandingDir = Join({p.CacheDir, "branding"});
  p.BrandingManifest = Join({p.BrandingDir, "manifest.json"});
  return p;
}

Result<Paths> ResolveForIdentity(const buildidentity::Identity& identity) {
  auto base = baseLocalAppData();
  if (!base) return fail(base.error());
  return FromBase(Join({*base, identity.metadata().StorageNamespace}));
}

Status Ensure(const Paths& paths) {
  for (const std::string* dir :
       {&paths.BaseDir, &paths.CacheDir, &paths.LogsDir, &paths.UpdatesDir, &paths.TempDir, &paths.BrandingDir}) {
    if (auto st = platform::make_dirs(*dir, 0755); !st) return st;
  }
  // Files here are replaced through temporaries beside them; those of writes cut short are cleared.
  for (const std::string* dir : {&paths.BaseDir, &paths.CacheDir, &paths.BrandingDir}) {
    platform::remove_stale_temporaries(*dir);
  }
  return migrateLegacyConfig(paths);
}

Status migrateLegacyConfig(const Paths& paths) {
  if (Base(paths.BaseDir) != buildidentity::DefaultStorageNamespace) return ok();
  // Only a missing (or unexaminable) config.json is replaced; an existing one always wins.
  if (auto present = platform::exists(paths.ConfigPath); present && *present) return ok();
  std::string legacy = Join({Dir(paths.BaseDir), LegacyStorageNamespace, "config.json"});
  auto bytes = platform::read_file(legacy, kMaxLegacyConfigBytes);
  if (!bytes) return ok();
  std::string staging = paths.ConfigPath + ".migration";
  if (auto st = platform::write_file(staging, *bytes, 0600, true); !st) return st;
  // The copy reaches the disk before it takes the name config.json, so a crash cannot leave an
  // empty config.json in place of the legacy one.
  if (auto st = platform::sync_file(staging); !st) {
    (void)platform::remove_file(staging);
    return st;
  }
  if (auto st = platform::rename_file(staging, paths.ConfigPath); !st) {
    (void)platform::remove_file(staging);
    return st;
  }
  // The rename is already done; a folder that cannot be flushed does not undo it.
  (void)platform::sync_file(Dir(paths.ConfigPath));
  return ok();
}

}  // namespace launcher::paths
