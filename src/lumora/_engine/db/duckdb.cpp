/*
 * Runs SQL through DuckDB's C API, reached by way of the duckdb_api() function table, and turns
 * results into pycompat values. open builds the configuration, database and connection and keeps
 * the last two in Handles. Both forms of query execute under a Watchdog, stop it, and pass the
 * result to read_result, which builds one Reader per column and applies it to chunk after chunk.
 * The time limit thus covers execution, not the conversion of rows. C handles are mostly held by
 * small guard types, so an exception on the way still releases them.
 */
#include "lumora/_engine/db/duckdb.hpp"

#include "lumora/_engine/db/duckdb_api.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "pycompat/bigint.hpp"
#include "pycompat/decimal.hpp"
#include "pycompat/temporal.hpp"

namespace lumora::db {

using pycompat::BigInt;
using pycompat::Value;

namespace {

// Days from 0001-01-01 to 1970-01-01, and the same in microseconds.
constexpr int64_t kEpochOrdinal = 719163;
// The ordinal numbers 0001-01-01 as day 1, so one is taken off to get the days elapsed, 719162.
// Without that every timestamp would land a day late.
constexpr int64_t kEpochMicros = (kEpochOrdinal - 1) * 86400LL * 1000000LL;

// Owns a logical type handle.
struct LogicalType {
  duckdb_logical_type handle = nullptr;
  // Takes over the handle: whoever passes one in must not destroy it as well. Copying is deleted
  // because two owners would destroy the same handle twice.
  explicit LogicalType(duckdb_logical_type h) : handle(h) {}
  LogicalType(const LogicalType&) = delete;
  LogicalType& operator=(const LogicalType&) = delete;
  ~LogicalType() { duckdb_api().duckdb_destroy_logical_type(&handle); }
};

// For text that DuckDB allocates and the caller must free. The copy is made before the free, and
// null becomes an empty string.
std::string take_string(char* text) {
  std::string out = text ? text : "";
  duckdb_api().duckdb_free(text);
  return out;
}

// The result is a view, not a copy. For a short string it points into `s` itself, so `s` must be
// the element in the vector rather than a local copy, and the view ends with the chunk.
std::string_view string_of(const duckdb_string_t& s) {
  uint32_t length = s.value.inlined.length;
  // DuckDB stores strings of up to 12 bytes inside the struct and longer ones behind a pointer;
  // reading the wrong member would take characters for an address.
  if (length <= 12) return {s.value.inlined.inlined, length};
  return {s.value.pointer.ptr, length};
}

// A BIT value as DuckDB prints it, one 0 or 1 per bit. DuckDB stores it as a blob whose
// first byte counts the unused leading bits of the second; the bits follow, highest first.
std::string bit_text(std::string_view stored) {
  std::string out;
  // With fewer than two bytes there is a padding count at most and no bits to print.
  if (stored.size() < 2) return out;
  const auto padding = static_cast<unsigned char>(stored[0]);
  out.reserve((stored.size() - 1) * 8);
  for (std::size_t i = 1; i < stored.size(); ++i) {
    const auto byte = static_cast<unsigned char>(stored[i]);
    for (int bit = 7; bit >= 0; --bit) out += (byte >> bit) & 1 ? '1' : '0';
  }
  // Bytes 5 and 0x05 expand to "00000101", and dropping 5 leaves "101". The min keeps substr from
  // throwing when the count exceeds the bits present.
  return out.substr(std::min<std::size_t>(padding, out.size()));
}

// Computes upper * 2^64 + lower. 2^64 does not fit in a uint64_t, hence the two factors of 2^32.
// The sign lives in the upper half alone: upper -1 with all lower bits set gives -1.
BigInt hugeint_value(uint64_t lower, int64_t upper) {
  BigInt high(upper);
  return high * BigInt::from_uint64(uint64_t{1} << 32) * BigInt::from_uint64(uint64_t{1} << 32) +
         BigInt::from_uint64(lower);
}

// Formats the integer `unscaled` with `scale` digits after the decimal point.
std::string decimal_text(const BigInt& unscaled, int scale) {
  // The sign is set aside so that zero padding and the point work on bare digits, and is put back
  // at the end.
  std::string digits = unscaled.abs().to_string();
  if (scale > 0) {
    // Pads until one digit stands before the point: -5 with scale 3 goes from "5" to "0005", then
    // "0.005", and returns "-0.005".
    if (digits.size() <= static_cast<size_t>(scale))
      digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), ".");
  }
  return unscaled.is_negative() ? "-" + digits : digits;
}

std::string time_text(int64_t micros) {
  duckdb_time_struct t = duckdb_api().duckdb_from_time(duckdb_time{micros});
  char buf[32];
  // The fraction appears only when it is not zero, and then with all six digits: 500 microseconds
  // past 01:02:03 prints as 01:02:03.000500.
  if (t.micros) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.hour, t.min, t.sec, t.micros);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.min, t.sec);
  }
  return buf;
}

std::string uuid_text(duckdb_hugeint h) {
  // DuckDB stores a UUID as a HUGEINT with its top bit flipped, so that it sorts.
  uint64_t upper = static_cast<uint64_t>(h.upper) ^ (uint64_t{1} << 63);
  char buf[40];
  // The upper half fills the first three groups (32, 16 and 16 bits) and the lower half the last
  // two (16 and 48). The text is 36 characters plus the terminator, within the 40 of the buffer.
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(upper >> 32),
                static_cast<unsigned long long>((upper >> 16) & 0xffff),
                static_cast<unsigned long long>(upper & 0xffff),
                static_cast<unsigned long long>(h.lower >> 48),
                static_cast<unsigned long long>(h.lower & 0xffffffffffffULL));
  return buf;
}

// The type text DuckDB itself prints for a logical type.
std::string type_text(duckdb_logical_type type) {
  switch (duckdb_api().duckdb_get_type_id(type)) {
    case DUCKDB_TYPE_BOOLEAN:
      return "BOOLEAN";
    case DUCKDB_TYPE_TINYINT:
      return "TINYINT";
    case DUCKDB_TYPE_SMALLINT:
      return "SMALLINT";
    case DUCKDB_TYPE_INTEGER:
      return "INTEGER";
    case DUCKDB_TYPE_BIGINT:
      return "BIGINT";
    case DUCKDB_TYPE_UTINYINT:
      return "UTINYINT";
    case DUCKDB_TYPE_USMALLINT:
      return "USMALLINT";
    case DUCKDB_TYPE_UINTEGER:
      return "UINTEGER";
    case DUCKDB_TYPE_UBIGINT:
      return "UBIGINT";
    case DUCKDB_TYPE_HUGEINT:
      return "HUGEINT";
    case DUCKDB_TYPE_UHUGEINT:
      return "UHUGEINT";
    case DUCKDB_TYPE_FLOAT:
      return "FLOAT";
    case DUCKDB_TYPE_DOUBLE:
      return "DOUBLE";
    case DUCKDB_TYPE_DECIMAL:
      return "DECIMAL(" + std::to_string(duckdb_api().duckdb_decimal_width(type)) + "," +
             std::to_string(duckdb_api().duckdb_decimal_scale(type)) + ")";
    case DUCKDB_TYPE_VARCHAR:
      return "VARCHAR";
    case DUCKDB_TYPE_BLOB:
      return "BLOB";
    case DUCKDB_TYPE_BIT:
      return "BIT";
    case DUCKDB_TYPE_DATE:
      return "DATE";
    case DUCKDB_TYPE_TIME:
      return "TIME";
    case DUCKDB_TYPE_TIME_TZ:
      return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case DUCKDB_TYPE_TIMESTAMP_S:
      return "TIMESTAMP_S";
    case DUCKDB_TYPE_TIMESTAMP_MS:
      return "TIMESTAMP_MS";
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return "TIMESTAMP_NS";
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_INTERVAL:
      return "INTERVAL";
    case DUCKDB_TYPE_UUID:
      return "UUID";
    case DUCKDB_TYPE_ENUM:
      return "ENUM";
    case DUCKDB_TYPE_SQLNULL:
      return "\"NULL\"";
    // Asking for a child type yields a new handle that has to be destroyed, so it goes straight
    // into a LogicalType. Recursion handles nesting: a list of lists of INTEGER prints as
    // INTEGER[][].
    case DUCKDB_TYPE_LIST: {
      LogicalType child(duckdb_api().duckdb_list_type_child_type(type));
      return type_text(child.handle) + "[]";
    }
    case DUCKDB_TYPE_ARRAY: {
      LogicalType child(duckdb_api().duckdb_array_type_child_type(type));
      return type_text(child.handle) + "[" +
             std::to_string(duckdb_api().duckdb_array_type_array_size(type)) + "]";
    }
    case DUCKDB_TYPE_MAP: {
      LogicalType key(duckdb_api().duckdb_map_type_key_type(type));
      LogicalType value(duckdb_api().duckdb_map_type_value_type(type));
      return "MAP(" + type_text(key.handle) + ", " + type_text(value.handle) + ")";
    }
    case DUCKDB_TYPE_STRUCT:
    case DUCKDB_TYPE_UNION: {
      // Structs and unions print alike, and only the accessor functions differ. The union
      // accessors count members alone, without the tag.
      bool is_union = duckdb_api().duckdb_get_type_id(type) == DUCKDB_TYPE_UNION;
      idx_t n = is_union ? duckdb_api().duckdb_union_type_member_count(type)
                         : duckdb_api().duckdb_struct_type_child_count(type);
      std::string out = is_union ? "UNION(" : "STRUCT(";
      for (idx_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        std::string name =
            take_string(is_union ? duckdb_api().duckdb_union_type_member_name(type, i)
                                 : duckdb_api().duckdb_struct_type_child_name(type, i));
        LogicalType child(is_union ? duckdb_api().duckdb_union_type_member_type(type, i)
                                   : duckdb_api().duckdb_struct_type_child_type(type, i));
        out += "\"" + name + "\" " + type_text(child.handle);
      }
      return out + ")";
    }
    default:
      // Does not fail here; read_result builds a Reader from the same type next, and that
      // constructor refuses it.
      return "UNKNOWN";
  }
}

// Reads one vector of a result chunk into values. A reader is built once per column
// from its logical type, then applied to every chunk.
class Reader {
 public:
  // Copies all it needs out of the type and does not keep the handle, so the caller may destroy it
  // straight afterwards. Nested types build their child readers recursively.
  explicit Reader(duckdb_logical_type type) : id_(duckdb_api().duckdb_get_type_id(type)) {
    switch (id_) {
      case DUCKDB_TYPE_DECIMAL:
        // A DECIMAL is stored as a plain integer whose size depends on its width, so both the
        // scale and the storage type are needed to read it.
        scale_ = duckdb_api().duckdb_decimal_scale(type);
        internal_ = duckdb_api().duckdb_decimal_internal_type(type);
        break;
      case DUCKDB_TYPE_ENUM: {
        internal_ = duckdb_api().duckdb_enum_internal_type(type);
        uint32_t n = duckdb_api().duckdb_enum_dictionary_size(type);
        // The dictionary is copied once here, in index order, so that reading a row is a mere
        // lookup.
        for (uint32_t i = 0; i < n; ++i)
          enum_values_.push_back(take_string(duckdb_api().duckdb_enum_dictionary_value(type, i)));
        break;
      }
      case DUCKDB_TYPE_LIST: {
        LogicalType child(duckdb_api().duckdb_list_type_child_type(type));
        children_.emplace_back(child.handle);
        break;
      }
      case DUCKDB_TYPE_ARRAY: {
        LogicalType child(duckdb_api().duckdb_array_type_child_type(type));
        array_size_ = duckdb_api().duckdb_array_type_array_size(type);
        children_.emplace_back(child.handle);
        break;
      }
      case DUCKDB_TYPE_MAP: {
        // A MAP is a LIST of STRUCT(key, value).
        LogicalType key(duckdb_api().duckdb_map_type_key_type(type));
        LogicalType value(duckdb_api().duckdb_map_type_value_type(type));
        // The order matters: read takes children_[0] for keys and children_[1] for values.
        children_.emplace_back(key.handle);
        children_.emplace_back(value.handle);
        break;
      }
      case DUCKDB_TYPE_STRUCT: {
        idx_t n = duckdb_api().duckdb_struct_type_child_count(type);
        // names_ and children_ grow in step, so index i means the same field in both.
        for (idx_t i = 0; i < n; ++i) {
          names_.push_back(take_string(duckdb_api().duckdb_struct_type_child_name(type, i)));
          LogicalType child(duckdb_api().duckdb_struct_type_child_type(type, i));
          children_.emplace_back(child.handle);
        }
        break;
      }
      case DUCKDB_TYPE_UNION: {
        // A UNION is a STRUCT whose first child is the tag.
        idx_t n = duckdb_api().duckdb_union_type_member_count(type);
        // Only the members get readers, not the tag. Member t is therefore children_[t] here but
        // child t + 1 of the vector, a shift that read makes up for.
        for (idx_t i = 0; i < n; ++i) {
          LogicalType child(duckdb_api().duckdb_union_type_member_type(type, i));
          children_.emplace_back(child.handle);
        }
        break;
      }
      // The scalar types need no preparation. They are listed so that an unsupported type fails at
      // construction, before any row is read.
      case DUCKDB_TYPE_BOOLEAN:
      case DUCKDB_TYPE_TINYINT:
      case DUCKDB_TYPE_SMALLINT:
      case DUCKDB_TYPE_INTEGER:
      case DUCKDB_TYPE_BIGINT:
      case DUCKDB_TYPE_UTINYINT:
      case DUCKDB_TYPE_USMALLINT:
      case DUCKDB_TYPE_UINTEGER:
      case DUCKDB_TYPE_UBIGINT:
      case DUCKDB_TYPE_HUGEINT:
      case DUCKDB_TYPE_UHUGEINT:
      case DUCKDB_TYPE_FLOAT:
      case DUCKDB_TYPE_DOUBLE:
      case DUCKDB_TYPE_VARCHAR:
      case DUCKDB_TYPE_BLOB:
      case DUCKDB_TYPE_BIT:
      case DUCKDB_TYPE_DATE:
      case DUCKDB_TYPE_TIME:
      case DUCKDB_TYPE_TIMESTAMP:
      case DUCKDB_TYPE_TIMESTAMP_S:
      case DUCKDB_TYPE_TIMESTAMP_MS:
      case DUCKDB_TYPE_TIMESTAMP_NS:
      case DUCKDB_TYPE_TIMESTAMP_TZ:
      case DUCKDB_TYPE_INTERVAL:
      case DUCKDB_TYPE_UUID:
      case DUCKDB_TYPE_SQLNULL:
        break;
      default:
        // Also reached by types that type_text can name, such as TIME WITH TIME ZONE.
        throw DuckDBException("cannot read values of the DuckDB type " + type_text(type) +
                              "; cast them to VARCHAR");
    }
  }

  // `row` is the position within this vector, not within the whole result; for the children of
  // lists and arrays it is an index into their shared element vector.
  Value read(duckdb_vector vector, idx_t row) const {
    // DuckDB returns a null mask when no value of the vector is NULL, so null here means that
    // every row is valid. The check precedes any read because the data slot of a NULL row holds
    // nothing meaningful.
    uint64_t* validity = duckdb_api().duckdb_vector_get_validity(vector);
    if (id_ == DUCKDB_TYPE_SQLNULL ||
        (validity && !duckdb_api().duckdb_validity_row_is_valid(validity, row)))
      return Value();
    void* data = duckdb_api().duckdb_vector_get_data(vector);
    switch (id_) {
      case DUCKDB_TYPE_BOOLEAN:
        return Value(static_cast<bool*>(data)[row]);
      case DUCKDB_TYPE_TINYINT:
        return Value(static_cast<int8_t*>(data)[row]);
      case DUCKDB_TYPE_SMALLINT:
        return Value(static_cast<int16_t*>(data)[row]);
      case DUCKDB_TYPE_INTEGER:
        return Value(static_cast<int32_t*>(data)[row]);
      case DUCKDB_TYPE_BIGINT:
        return Value(static_cast<int64_t*>(data)[row]);
      case DUCKDB_TYPE_UTINYINT:
        return Value(static_cast<uint8_t*>(data)[row]);
      case DUCKDB_TYPE_USMALLINT:
        return Value(static_cast<uint16_t*>(data)[row]);
      case DUCKDB_TYPE_UINTEGER:
        return Value(static_cast<uint32_t*>(data)[row]);
      case DUCKDB_TYPE_UBIGINT:
        return Value(static_cast<uint64_t*>(data)[row]);
      case DUCKDB_TYPE_HUGEINT: {
        duckdb_hugeint h = static_cast<duckdb_hugeint*>(data)[row];
        return Value(hugeint_value(h.lower, h.upper));
      }
      case DUCKDB_TYPE_UHUGEINT: {
        duckdb_uhugeint h = static_cast<duckdb_uhugeint*>(data)[row];
        BigInt high = BigInt::from_uint64(h.upper);
        return Value(high * BigInt::from_uint64(uint64_t{1} << 32) *
                         BigInt::from_uint64(uint64_t{1} << 32) +
                     BigInt::from_uint64(h.lower));
      }
      case DUCKDB_TYPE_FLOAT:
        // Widening a float to double is exact, so 0.1 as FLOAT shows its stored value,
        // 0.10000000149011612.
        return Value(static_cast<double>(static_cast<float*>(data)[row]));
      case DUCKDB_TYPE_DOUBLE:
        return Value(static_cast<double*>(data)[row]);
      case DUCKDB_TYPE_DECIMAL:
        // Goes through decimal text rather than a double, so that all digits survive.
        return Value(pycompat::Decimal::parse(decimal_text(unscaled(data, row), scale_)));
      case DUCKDB_TYPE_VARCHAR:
        return Value(string_of(static_cast<duckdb_string_t*>(data)[row]));
      case DUCKDB_TYPE_BLOB:
        return Value::bytes(string_of(static_cast<duckdb_string_t*>(data)[row]));
      case DUCKDB_TYPE_BIT:
        return Value(bit_text(string_of(static_cast<duckdb_string_t*>(data)[row])));
      case DUCKDB_TYPE_DATE:
        // Day 0 gives ordinal 719163, which is 1970-01-01; earlier dates have negative day counts.
        return Value(
            pycompat::Date::fromordinal(kEpochOrdinal + static_cast<duckdb_date*>(data)[row].days));
      case DUCKDB_TYPE_TIME:
        return Value(time_text(static_cast<duckdb_time*>(data)[row].micros));
      case DUCKDB_TYPE_TIMESTAMP:
        return timestamp(static_cast<int64_t*>(data)[row], std::nullopt);
      case DUCKDB_TYPE_TIMESTAMP_TZ:
        // The stored instant is in UTC, hence an offset of 0; the plain timestamps pass no offset
        // at all and stay without a zone.
        return timestamp(static_cast<int64_t*>(data)[row], 0);
      case DUCKDB_TYPE_TIMESTAMP_S:
        // The variants differ only in their unit and are brought to microseconds here, the unit
        // that timestamp() expects.
        return timestamp(static_cast<int64_t*>(data)[row] * 1000000, std::nullopt);
      case DUCKDB_TYPE_TIMESTAMP_MS:
        return timestamp(static_cast<int64_t*>(data)[row] * 1000, std::nullopt);
      case DUCKDB_TYPE_TIMESTAMP_NS:
        // Digits below a microsecond are dropped: 1234567 ns becomes 1234 microseconds.
        return timestamp(static_cast<int64_t*>(data)[row] / 1000, std::nullopt);
      case DUCKDB_TYPE_INTERVAL: {
        duckdb_interval i = static_cast<duckdb_interval*>(data)[row];
        // A TimeDelta has no months, so each counts as 30 days: 1 month and 2 days become 32 days.
        return Value(pycompat::TimeDelta::make(int64_t{i.months} * 30 + i.days, 0, i.micros));
      }
      case DUCKDB_TYPE_UUID:
        return Value(uuid_text(static_cast<duckdb_hugeint*>(data)[row]));
      case DUCKDB_TYPE_ENUM: {
        // DuckDB stores the index in the smallest unsigned type that fits the dictionary, so the
        // width must follow internal_; a wrong width would read neighbouring rows.
        uint64_t index = internal_ == DUCKDB_TYPE_UTINYINT    ? static_cast<uint8_t*>(data)[row]
                         : internal_ == DUCKDB_TYPE_USMALLINT ? static_cast<uint16_t*>(data)[row]
                                                              : static_cast<uint32_t*>(data)[row];
        return Value(enum_values_.at(index));
      }
      case DUCKDB_TYPE_LIST: {
        // All lists of a vector share one child vector, and the entry marks this row's stretch of
        // it. With [1, 2] and [3], the child holds 1, 2, 3 and row 1 has offset 2 and length 1.
        duckdb_list_entry entry = static_cast<duckdb_list_entry*>(data)[row];
        duckdb_vector child = duckdb_api().duckdb_list_vector_get_child(vector);
        std::vector<Value> items;
        items.reserve(entry.length);
        for (idx_t i = 0; i < entry.length; ++i)
          items.push_back(children_[0].read(child, entry.offset + i));
        return Value::list(std::move(items));
      }
      case DUCKDB_TYPE_ARRAY: {
        duckdb_vector child = duckdb_api().duckdb_array_vector_get_child(vector);
        std::vector<Value> items;
        items.reserve(array_size_);
        // Fixed-size arrays need no entry, because row r starts at r * array_size_: with size 3,
        // row 2 covers elements 6 to 8.
        for (idx_t i = 0; i < array_size_; ++i)
          items.push_back(children_[0].read(child, row * array_size_ + i));
        return Value::list(std::move(items));
      }
      case DUCKDB_TYPE_MAP: {
        // Laid out like a list, but the elements are structs, so keys and values sit in two
        // parallel vectors that share the same offsets.
        duckdb_list_entry entry = static_cast<duckdb_list_entry*>(data)[row];
        duckdb_vector entries = duckdb_api().duckdb_list_vector_get_child(vector);
        duckdb_vector keys = duckdb_api().duckdb_struct_vector_get_child(entries, 0);
        duckdb_vector values = duckdb_api().duckdb_struct_vector_get_child(entries, 1);
        Value out = Value::dict();
        for (idx_t i = 0; i < entry.length; ++i) {
          out.as_dict().set(children_[0].read(keys, entry.offset + i),
                            children_[1].read(values, entry.offset + i));
        }
        return out;
      }
      case DUCKDB_TYPE_STRUCT: {
        Value out = Value::dict();
        // The fields of a struct are vectors as long as the struct's own, so the row index carries
        // over unchanged.
        for (size_t i = 0; i < children_.size(); ++i) {
          out.as_dict().set(
              Value(names_[i]),
              children_[i].read(duckdb_api().duckdb_struct_vector_get_child(vector, i), row));
        }
        return out;
      }
      case DUCKDB_TYPE_UNION: {
        duckdb_vector tags = duckdb_api().duckdb_struct_vector_get_child(vector, 0);
        // Child 0 holds the tag, which says which member this row uses. The member vectors run
        // parallel to it, so they are read at the same row.
        uint8_t tag = static_cast<uint8_t*>(duckdb_api().duckdb_vector_get_data(tags))[row];
        return children_.at(tag).read(duckdb_api().duckdb_struct_vector_get_child(vector, tag + 1),
                                      row);
      }
      default:
        // Not reached: the constructor lets through only types handled above.
        return Value();
    }
  }

 private:
  // Shifts from the Unix epoch to year 1, the origin that DateTime counts from. The offset only
  // marks the zone and does not move the time.
  static Value timestamp(int64_t micros_since_epoch, std::optional<int32_t> offset) {
    return Value(
        pycompat::DateTime::from_local_microseconds(kEpochMicros + micros_since_epoch, offset));
  }

  BigInt unscaled(void* data, idx_t row) const {
    switch (internal_) {
      case DUCKDB_TYPE_SMALLINT:
        return BigInt(static_cast<int16_t*>(data)[row]);
      case DUCKDB_TYPE_INTEGER:
        return BigInt(static_cast<int32_t*>(data)[row]);
      case DUCKDB_TYPE_BIGINT:
        return BigInt(static_cast<int64_t*>(data)[row]);
      // DuckDB keeps DECIMALs of more than 18 digits in a HUGEINT, the one storage type left after
      // the three above.
      default: {
        duckdb_hugeint h = static_cast<duckdb_hugeint*>(data)[row];
        return hugeint_value(h.lower, h.upper);
      }
    }
  }

  duckdb_type id_;
  // Set for DECIMAL and ENUM only, where the storage type differs from the logical one.
  duckdb_type internal_ = DUCKDB_TYPE_INVALID;
  int scale_ = 0;
  idx_t array_size_ = 0;
  std::vector<std::string> names_;
  std::vector<std::string> enum_values_;
  std::vector<Reader> children_;
};

// Owns a query result and reads it whole.
QueryResult read_result(duckdb_result& result) {
  // Set up before anything can throw, so the result is destroyed even if a Reader refuses a column
  // type.
  struct Guard {
    duckdb_result& r;
    ~Guard() { duckdb_api().duckdb_destroy_result(&r); }
  } guard{result};
  QueryResult out;
  idx_t ncols = duckdb_api().duckdb_column_count(&result);
  std::vector<Reader> readers;
  readers.reserve(ncols);
  for (idx_t c = 0; c < ncols; ++c) {
    LogicalType type(duckdb_api().duckdb_column_logical_type(&result, c));
    out.columns.push_back(
        Column{duckdb_api().duckdb_column_name(&result, c), type_text(type.handle)});
    // The Reader is built while `type` is alive; the handle goes away at the end of each pass.
    readers.emplace_back(type.handle);
  }
  // A null chunk marks the end of the result. A result without rows still has its columns filled
  // in above.
  while (duckdb_data_chunk chunk = duckdb_api().duckdb_fetch_chunk(result)) {
    struct ChunkGuard {
      duckdb_data_chunk c;
      ~ChunkGuard() { duckdb_api().duckdb_destroy_data_chunk(&c); }
    } chunk_guard{chunk};
    idx_t size = duckdb_api().duckdb_data_chunk_get_size(chunk);
    // The vectors belong to the chunk and end with it, so they are fetched anew for each one,
    // while the readers are reused.
    std::vector<duckdb_vector> vectors(ncols);
    for (idx_t c = 0; c < ncols; ++c)
      vectors[c] = duckdb_api().duckdb_data_chunk_get_vector(chunk, c);
    for (idx_t r = 0; r < size; ++r) {
      std::vector<Value> row;
      row.reserve(ncols);
      for (idx_t c = 0; c < ncols; ++c) row.push_back(readers[c].read(vectors[c], r));
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace

// Names are compared exactly, and the first of several equal names wins. A known column of an
// empty result gives an empty list; an unknown name throws.
std::vector<Value> QueryResult::column(std::string_view name) const {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == name) {
      std::vector<Value> values;
      values.reserve(rows.size());
      for (const auto& row : rows) values.push_back(row[c]);
      return values;
    }
  }
  throw std::out_of_range("no column named " + std::string(name));
}

struct DuckDB::Handles {
  duckdb_database database = nullptr;
  duckdb_connection connection = nullptr;
  std::chrono::milliseconds time_limit{0};
  // The connection goes before the database it belongs to. This also runs when open fails
  // half-way, with handles that are still null.
  ~Handles() {
    duckdb_api().duckdb_disconnect(&connection);
    duckdb_api().duckdb_close(&database);
  }
};

namespace {

// Interrupts the connection's running statement once the time limit has passed, unless the
// statement ends first (the destructor stops the watch and waits for it).
class Watchdog {
 public:
  Watchdog(duckdb_connection connection, std::chrono::milliseconds limit) {
    // A limit of zero or less means no limit: no thread is started, and stop() then returns false.
    if (limit.count() <= 0) return;
    thread_ = std::thread([this, connection, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      // With the predicate, wait_for sleeps on through spurious wake-ups and returns false only if
      // the limit passed while done_ was still false.
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
        fired_ = true;
        duckdb_api().duckdb_interrupt(connection);
      }
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { stop(); }

  // Stops the watch; whether the limit had passed.
  bool stop() {
    // Makes a second call harmless: query stops the watch itself, and the destructor calls stop()
    // again once the thread has been joined.
    if (thread_.joinable()) {
      {
        // done_ is set under the lock; otherwise the thread could test it, miss the notification
        // and sleep on until the limit.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      done_cv_.notify_one();
      // After the join no interrupt can come any more, so a late one cannot hit the connection's
      // next statement. It also makes reading fired_ without the lock correct.
      thread_.join();
    }
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The error of a failed statement: over the time limit, over the memory limit, or DuckDB's.
[[noreturn]] void throw_statement_error(std::string message, bool timed_out,
                                        std::chrono::milliseconds limit) {
  // Comes before the look at the text, because an interrupted statement also fails with a message
  // of DuckDB's own.
  if (timed_out) {
    throw DuckDBTimeLimitExceeded("the statement ran longer than its time limit of " +
                                  std::to_string(limit.count()) + " ms");
  }
  // The memory limit is recognised only by how DuckDB's message begins, so a change of that
  // wording would turn it into a plain DuckDBException.
  if (message.starts_with("Out of Memory Error")) throw DuckDBMemoryLimitExceeded(message);
  throw DuckDBException(message);
}

}  // namespace

// The special members are defined here, where Handles is complete, as the unique_ptr needs in
// order to delete it. A moved-from object holds no handles, so it must not be queried.
DuckDB::DuckDB(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
DuckDB::DuckDB(DuckDB&&) noexcept = default;
DuckDB& DuckDB::operator=(DuckDB&&) noexcept = default;
DuckDB::~DuckDB() = default;

DuckDB DuckDB::open(const std::string& path, const DuckDBOptions& options) {
  duckdb_config config = nullptr;
  if (duckdb_api().duckdb_create_config(&config) == DuckDBError) {
    duckdb_api().duckdb_destroy_config(&config);
    throw db::DuckDBException("cannot create a DuckDB configuration");
  }
  struct ConfigGuard {
    duckdb_config& c;
    ~ConfigGuard() { duckdb_api().duckdb_destroy_config(&c); }
  } config_guard{config};
  // A copy, so the options stay untouched. The entries added below come after the caller's own and
  // are thus applied later.
  std::vector<std::pair<std::string, std::string>> settings = options.settings;
  if (!options.external_access) {
    settings.emplace_back("enable_external_access", "false");
    settings.emplace_back("autoinstall_known_extensions", "false");
    settings.emplace_back("autoload_known_extensions", "false");
  }
  // Added last, behind all other settings. Once it is in force, DuckDB refuses configuration
  // changes made by SQL.
  if (options.lock_configuration) settings.emplace_back("lock_configuration", "true");
  for (const auto& [name, value] : settings) {
    if (duckdb_api().duckdb_set_config(config, name.c_str(), value.c_str()) == DuckDBError) {
      throw db::DuckDBException("invalid DuckDB setting " + name + "=" + value);
    }
  }
  // Created before opening, so that a failure in either step below releases whatever was already
  // open.
  auto handles = std::make_unique<Handles>();
  char* error = nullptr;
  // DuckDB takes a null path as a request for an in-memory database.
  const char* where = path.empty() ? nullptr : path.c_str();
  if (duckdb_api().duckdb_open_ext(where, &handles->database, config, &error) == DuckDBError) {
    // DuckDB allocates the error text for the caller, and take_string frees it.
    std::string message = take_string(error);
    throw db::DuckDBException(message.empty() ? "cannot open the DuckDB database " + path
                                              : message);
  }
  if (duckdb_api().duckdb_connect(handles->database, &handles->connection) == DuckDBError) {
    throw db::DuckDBException("cannot connect to the DuckDB database " + path);
  }
  handles->time_limit = options.time_limit;
  return DuckDB(std::move(handles));
}

QueryResult DuckDB::query(std::string_view sql) {
  // The C API wants a terminated string, which a string_view does not promise.
  std::string text(sql);
  duckdb_result result;
  Watchdog watchdog(handles_->connection, handles_->time_limit);
  const bool failed =
      duckdb_api().duckdb_query(handles_->connection, text.c_str(), &result) == DuckDBError;
  // Stopped before the outcome is examined. If the limit passed just as the statement succeeded,
  // the result is still returned, since timed_out counts only on failure.
  const bool timed_out = watchdog.stop();
  if (failed) {
    // The text belongs to the result and is copied before the result is destroyed below.
    std::string message = duckdb_api().duckdb_result_error(&result)
                              ? duckdb_api().duckdb_result_error(&result)
                              : "query failed";
    duckdb_api().duckdb_destroy_result(&result);
    throw_statement_error(std::move(message), timed_out, handles_->time_limit);
  }
  // From here on read_result owns the result, which is why this function destroys it only on the
  // failure path.
  return read_result(result);
}

// Prepares the statement and discards it without executing, so that errors DuckDB finds at that
// stage are reported. No time limit applies.
void DuckDB::prepare(std::string_view sql) {
  const std::string text(sql);
  duckdb_prepared_statement stmt = nullptr;
  const bool failed =
      duckdb_api().duckdb_prepare(handles_->connection, text.c_str(), &stmt) == DuckDBError;
  const char* message = failed ? duckdb_api().duckdb_prepare_error(stmt) : nullptr;
  // Copied out first, because the message lives in the statement that the next line destroys.
  std::string error = failed ? (message ? message : "cannot prepare the statement") : "";
  duckdb_api().duckdb_destroy_prepare(&stmt);
  if (failed) throw db::DuckDBException(error);
}

QueryResult DuckDB::query(std::string_view sql, std::span<const Value> params) {
  std::string text(sql);
  duckdb_prepared_statement stmt = nullptr;
  // Holds a reference, since the handle is still null here and is filled in by duckdb_prepare; a
  // failed prepare needs the destroy as well.
  struct StmtGuard {
    duckdb_prepared_statement& s;
    ~StmtGuard() { duckdb_api().duckdb_destroy_prepare(&s); }
  } stmt_guard{stmt};
  if (duckdb_api().duckdb_prepare(handles_->connection, text.c_str(), &stmt) == DuckDBError) {
    const char* message = duckdb_api().duckdb_prepare_error(stmt);
    throw db::DuckDBException(message ? message : "cannot prepare the statement");
  }
  // The count must match exactly, so a missing or surplus value is reported before anything is
  // bound.
  if (duckdb_api().duckdb_nparams(stmt) != params.size()) {
    throw db::DuckDBException("the statement takes " +
                              std::to_string(duckdb_api().duckdb_nparams(stmt)) + " parameters, " +
                              std::to_string(params.size()) + " were given");
  }
  for (idx_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    // DuckDB numbers parameters from 1.
    idx_t index = i + 1;
    duckdb_state state;
    switch (v.kind()) {
      case pycompat::Kind::None:
        state = duckdb_api().duckdb_bind_null(stmt, index);
        break;
      case pycompat::Kind::Bool:
        state = duckdb_api().duckdb_bind_boolean(stmt, index, v.as_bool());
        break;
      case pycompat::Kind::Int:
        state = duckdb_api().duckdb_bind_int64(stmt, index, v.as_int());
        break;
      case pycompat::Kind::Float:
        state = duckdb_api().duckdb_bind_double(stmt, index, v.as_float());
        break;
      case pycompat::Kind::Str: {
        std::string_view s = v.as_str();
        // Passing the length keeps zero bytes inside the text and needs no terminator.
        state = duckdb_api().duckdb_bind_varchar_length(stmt, index, s.data(), s.size());
        break;
      }
      case pycompat::Kind::Bytes: {
        std::string_view b = v.as_bytes();
        state = duckdb_api().duckdb_bind_blob(stmt, index, b.data(), b.size());
        break;
      }
      // Lists, dicts and other kinds without a case here are refused rather than converted.
      default:
        throw db::DuckDBException(std::string("cannot bind a value of type ") +
                                  std::string(v.type_name()) + " as a parameter");
    }
    if (state == DuckDBError)
      throw db::DuckDBException("cannot bind parameter " + std::to_string(index));
  }
  duckdb_result result;
  // The limit starts here, so preparing and binding do not count towards it.
  Watchdog watchdog(handles_->connection, handles_->time_limit);
  const bool failed = duckdb_api().duckdb_execute_prepared(stmt, &result) == DuckDBError;
  const bool timed_out = watchdog.stop();
  if (failed) {
    std::string message = duckdb_api().duckdb_result_error(&result)
                              ? duckdb_api().duckdb_result_error(&result)
                              : "query failed";
    duckdb_api().duckdb_destroy_result(&result);
    throw_statement_error(std::move(message), timed_out, handles_->time_limit);
  }
  return read_result(result);
}

}  // namespace lumora::db
