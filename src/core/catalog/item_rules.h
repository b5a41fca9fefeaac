#pragma once
// The rules an item is saved by, whoever saves it: the item form's commands and
// the spreadsheet import check the same fields with the same messages and
// write through the same insert.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qalvex {

class Connection;

inline constexpr const char* kMsgCodeAndName = "الرجاء إدخال كود واسم الصنف";
inline constexpr const char* kMsgCodeTaken = "كود الصنف مستخدم بالفعل";
inline constexpr const char* kMsgGtinTaken = "رقم GTIN هذا مسجّل لصنف آخر: ";
inline constexpr const char* kMsgNegativeMinimum = "الحد الأدنى للمخزون لا يمكن أن يكون سالبًا";
inline constexpr const char* kMsgStabilityDays = "مدة الصلاحية بعد الفتح يجب أن تكون يومًا واحدًا على الأقل";
inline constexpr const char* kMsgPackSize = "حجم العبوة يجب أن يكون أكبر من صفر";

// An item as it is stored.
struct NewItem {
  std::string code;
  std::string name;
  std::optional<std::int64_t> category_id;
  std::string unit;
  double min_stock = 0;
  std::optional<std::string> notes;
  bool requires_acceptance = false;
  std::optional<std::int64_t> stability_days;
  std::optional<std::string> gtin;  // as typed; item_faults stores its 14-digit form
  std::optional<double> pack_size;  // what one order unit holds; null: single units
};

// The field a fault is about.
enum class ItemField { Code, Name, Minimum, StabilityDays, Gtin, PackSize };
struct ItemFault {
  ItemField field;
  std::string message;
};

// Cleans the item's texts (code, name, unit; a blank GTIN is none, any other
// its 14-digit form) and lists what refuses it, in the order the form checks.
std::vector<ItemFault> item_faults(NewItem& item);
// Throws the first of item_faults as the command's error.
void check_item(NewItem& item);

// The message refusing `gtin` when another item than `id` (0: none) holds it.
std::optional<std::string> gtin_taken_message(Connection& db, const std::optional<std::string>& gtin,
                                              std::int64_t id);

// Inserts a checked item; "كود الصنف مستخدم بالفعل" for a code in use. Returns its id.
std::int64_t insert_item(Connection& db, const NewItem& item);

}  // namespace qalvex
