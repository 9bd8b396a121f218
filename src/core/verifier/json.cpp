// The serialised form of verification results.
#include <nlohmann/json.hpp>

#include "core/verifier/verifier.hpp"

namespace launcher::verifier {
namespace {

// The keys in the order of the records; ordered_json keeps it, plain json sorts them.
template <class J>
void result_to(J& j, const Result& r) {
  j = J::object();
  j["path"] = r.Path;
  j["status"] = std::string(to_string(r.Status));
  if (!r.Reason.empty()) j["reason"] = r.Reason;
  j["expectedSize"] = r.ExpectedSize;
  if (r.ActualSize != 0) j["actualSize"] = r.ActualSize;
  j["expectedSha256"] = r.ExpectedSHA256;
  if (!r.ActualSHA256.empty()) j["actualSha256"] = r.ActualSHA256;
  j["targetPath"] = r.TargetPath;
}

template <class J>
void scan_to(J& j, const ScanResult& s) {
  auto list = [](const std::vector<Result>& results) {
    J out = J::array();
    for (const auto& r : results) {
      J item;
      result_to(item, r);
      out.push_back(std::move(item));
    }
    return out;
  };
  j = J::object();
  j["results"] = list(s.Results);
  j["repairFiles"] = list(s.RepairFiles);
  j["totalFiles"] = s.TotalFiles;
  j["validFiles"] = s.ValidFiles;
  j["repairCount"] = s.RepairCount;
  j["totalBytes"] = s.TotalBytes;
  j["repairBytes"] = s.RepairBytes;
}

}  // namespace

void to_json(nlohmann::json& j, Status s) { j = std::string(to_string(s)); }
void to_json(nlohmann::ordered_json& j, Status s) { j = std::string(to_string(s)); }

void from_json(const nlohmann::json& j, Status& s) {
  const auto& text = j.get_ref<const std::string&>();
  for (int i = 0; i <= static_cast<int>(Status::PermissionError); ++i) {
    if (to_string(static_cast<Status>(i)) == text) {
      s = static_cast<Status>(i);
      return;
    }
  }
  throw nlohmann::json::other_error::create(501, "unknown file status \"" + text + "\"", &j);
}

void to_json(nlohmann::json& j, const Result& r) { result_to(j, r); }
void to_json(nlohmann::ordered_json& j, const Result& r) { result_to(j, r); }

void from_json(const nlohmann::json& j, Result& r) {
  r = Result{};
  r.Path = j.value("path", std::string());
  if (j.contains("status")) j.at("status").get_to(r.Status);
  r.Reason = j.value("reason", std::string());
  r.ExpectedSize = j.value("expectedSize", std::int64_t{0});
  r.ActualSize = j.value("actualSize", std::int64_t{0});
  r.ExpectedSHA256 = j.value("expectedSha256", std::string());
  r.ActualSHA256 = j.value("actualSha256", std::string());
  r.TargetPath = j.value("targetPath", std::string());
}

void to_json(nlohmann::json& j, const ScanResult& s) { scan_to(j, s); }
void to_json(nlohmann::ordered_json& j, const ScanResult& s) { scan_to(j, s); }

void from_json(const nlohmann::json& j, ScanResult& s) {
  s = ScanResult{};
  if (j.contains("results")) j.at("results").get_to(s.Results);
  if (j.contains("repairFiles")) j.at("repairFiles").get_to(s.RepairFiles);
  s.TotalFiles = j.value("totalFiles", 0);
  s.ValidFiles = j.value("validFiles", 0);
  s.RepairCount = j.value("repairCount", 0);
  s.TotalBytes = j.value("totalBytes", std::int64_t{0});
  s.RepairBytes = j.value("repairBytes", std::int64_t{0});
}

}  // namespace launcher::verifier
