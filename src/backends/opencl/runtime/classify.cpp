/*
 * Turns the strings that a device reports into a vendor, and then into name suffixes for its model
 * and, with some vendors, its driver. vendor_of searches the vendor string; classify picks that
 * vendor's tables and the string each is matched against. Matching is by substring and minds upper
 * and lower case, so the order of rows decides whenever more than one fits.
 */
#include "backends/opencl/runtime/classify.h"

#include <algorithm>
#include <span>

namespace sumbra {
namespace {

// Whether `text` contains one of the `choices`, which are separated by bars.
bool contains_any(std::string_view text, std::string_view choices) {
  for (;;) {
    // For the last choice find gives npos, which min cuts to what is left. "Intel|INTEL" yields
    // length 5, then drops 6 characters and yields 5 again, now the whole rest.
    const size_t length = std::min(choices.find('|'), choices.size());
    if (text.find(std::string_view(choices.data(), length)) != std::string_view::npos) return true;
    // Tested after the search, so the last choice is tried too, and before remove_prefix, which
    // must not drop more than there is.
    if (length == choices.size()) return false;
    choices.remove_prefix(length + 1);
  }
}

// In every table the first matching row holds. The empty text matches everything.
struct Row {
  // A row with a suffix alone matches any text, so it has to come last in its table.
  const char* suffix;
  const char* any_of = "";
  const char* and_also = "";
};

// Both columns must match, anywhere in the text and in either order. Without a matching row the
// suffix is empty.
const char* suffix_for(std::string_view text, std::span<const Row> rows) {
  for (const Row& row : rows) {
    if (contains_any(text, row.any_of) && contains_any(text, row.and_also)) return row.suffix;
  }
  return "";
}

constexpr Row kIntel[] = {
    {"_intel_hd_4600", "Intel(R) HD Graphics 4600"},
    {"_intel_hd_630", "Intel(R) HD Graphics 630"},
    {"_intel_uhd_630", "Intel(R) UHD Graphics 630"},
    {"_intel_iris_xe", "Intel(R) Iris(R) Xe Graphics"},
    {"_intel"},
};

// Longer names match as well: "NVIDIA GeForce RTX 3060 Laptop GPU" takes the RTX 3060 row.
constexpr Row kNvidia[] = {
    {"_nvidia_tesla_v100", "Tesla", "V100"},
    {"_nvidia_titan_xp", "TITAN", "Xp"},
    {"_nvidia_geforce_gtx1080", "GeForce", "GTX 1080"},
    {"_nvidia_geforce_rtx3060", "GeForce", "RTX 3060"},
    {"_nvidia_geforce_rtx3080", "GeForce", "RTX 3080"},
    {"_nvidia"},
};

constexpr Row kAmd[] = {{"_amd_gfx1040", "gfx1040"}, {"_amd"}};
// There is no row for other drivers, so they get an empty suffix.
constexpr Row kAmdDrivers[] = {{"_3213", "3213"}};

// Every Adreno takes the programs of one model of its series; a series that is not listed, the newest.
constexpr Row kAdreno[] = {
    {"_qc_adreno_730", "Adreno(TM) 730|Adreno(TM) C500"},
    {"_qc_adreno_640",
     "Adreno(TM) 660|Adreno(TM) 650|Adreno(TM) 640|Adreno(TM) 630|Adreno(TM) 620|Adreno(TM) 619|"
     "Adreno(TM) 618|Adreno(TM) 616|Adreno(TM) 615|Adreno(TM) 612|Adreno(TM) 610|Adreno(TM) 642L"},
    {"_qc_adreno_540", "Adreno(TM) 540|Adreno(TM) 509|Adreno(TM) 506|Adreno(TM) 505"},
    {"_qc_adreno_730", "Adreno(TM) 7"},
    {"_qc_adreno_640", "Adreno(TM) 6"},
    {"_qc_adreno_540", "Adreno(TM) 5"},
    {"_qc_adreno_730"},
};

// The first row must stay ahead of the second: "Mali-G710" also contains "Mali-G71" and would
// otherwise be taken for Bifrost.
constexpr Row kMali[] = {
    {"_mali_valhall", "Mali-G710|Mali-G78|Mali-G77|Mali-G68|Mali-G57|Mali-TNAX"},
    {"_mali_bifrost", "Mali-G76|Mali-G72|Mali-G71|Mali-G52|Mali-G51|Mali-G31|Mali-TDVX"},
    {"_mali_midgard", "Mali-T880|Mali-T860|Mali-T830|Mali-T820|Mali-T760|Mali-T720|Mali-T628"},
    {"_mali_valhall"},
};
constexpr Row kMaliDrivers[] = {
    {"_r32p1", "v1.r32p1"}, {"_r32p0", "v1.r32p0"}, {"_r27p0", "v1.r27p0"}, {"_r26p0", "v1.r26p0"},
    {"_r25p1", "v1.r25p1"}, {"_r23p0", "v1.r23p0"}, {"_r21p0", "v1.r21p0"}, {"_r20p0", "v1.r20p0"},
    {"_r19p0", "v1.r19p0"}, {"_r18p0", "v1.r18p0"}, {"_r16p0", "v1.r16p0"}, {"_r7p0", "v1.r7p0"},
};

constexpr Row kRogue[] = {
    {"_powervr_rogue_gm9446", "PowerVR", "GM9446"},
    {"_powervr_rogue_ge8320", "PowerVR", "GE8320"},
    {"_powervr_rogue_gx6650", "PowerVR", "GX6650"},
    {"_rogue"},
};
constexpr Row kRogueDrivers[] = {{"_115", "1.15"}, {"_113", "1.13"}, {"_111", "1.11"}};

constexpr Row kVivante[] = {
    {"_vivante_gc7000l", "Vivante", "GC7000L"},
    {"_vivante_gc7000xsvx", "Vivante", "GC7000XSVX"},
    {"_vivante"},
};

}  // namespace

// Spellings are listed separately because the search minds case. A string that fits no row gives
// Vendor::None, for which classify returns two empty suffixes.
Vendor vendor_of(std::string_view vendor_string) {
  static constexpr struct {
    Vendor vendor;
    const char* names;
  } kVendors[] = {
      {Vendor::Intel, "Intel|INTEL"},
      {Vendor::Nvidia, "Nvidia|NVIDIA"},
      {Vendor::Amd, "AMD|Advanced Micro Devices"},
      {Vendor::Qualcomm, "Qualcomm|QUALCOMM"},
      {Vendor::Arm, "ARM"},
      {Vendor::Imagination, "Imagination|IMAGINATION"},
      {Vendor::Vivante, "Vivante|VIVANTE"},
  };
  for (const auto& [vendor, names] : kVendors) {
    if (contains_any(vendor_string, names)) return vendor;
  }
  return Vendor::None;
}

GpuModel classify(Vendor vendor, const DeviceStrings& device) {
  // The names bind by position, so DeviceStrings must declare its members in this order.
  const auto& [name, version, driver] = device;
  switch (vendor) {
    case Vendor::Intel: return {suffix_for(name, kIntel), ""};
    case Vendor::Nvidia: return {suffix_for(name, kNvidia), ""};
    case Vendor::Amd: return {suffix_for(name, kAmd), suffix_for(driver, kAmdDrivers)};
    // The model is looked for in the version string here, not in the name. "Adreno(TM) 643" fits
    // no listed model and falls to the "Adreno(TM) 6" row, which gives _qc_adreno_640.
    case Vendor::Qualcomm: return {suffix_for(version, kAdreno), ""};
    case Vendor::Arm: return {suffix_for(name, kMali), suffix_for(version, kMaliDrivers)};
    case Vendor::Imagination: return {suffix_for(name, kRogue), suffix_for(driver, kRogueDrivers)};
    case Vendor::Vivante: return {suffix_for(name, kVivante), ""};
    case Vendor::None: break;
  }
  return {"", ""};
}

}  // namespace sumbra
