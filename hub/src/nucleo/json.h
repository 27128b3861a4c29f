#pragma once
#include <nlohmann/json.hpp>

namespace vantrel {
// Ordered, so that API answers reach the page with their keys as they came.
using Json = nlohmann::ordered_json;
}  // namespace vantrel
