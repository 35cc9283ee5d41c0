// Catalogue entries of the access-control constructors: a project, a user, a user group,
// a namespace, a namespace group, a privilege, a role, and the permission rule that joins
// a user (or group), a privilege (or role) and a namespace (or group) with 'allow' or
// 'deny'. They have no SQL form: the generic key holds no template, so every dialect gets
// the registry's placeholder, and they are hidden from the public listings. A group has
// the type of its members and a role that of a privilege, so PERMISSION's one signature
// takes either.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using T = shared::DataTypeEnum;

namespace {

// Turns a constant table of constructors into function configurations and registers them in table
// order. Each row of the table gives a name, typed parameters, a result type and documentation
// text; one builder derives the argument positions, the signature and the documented parameters
// from that same row, so the three cannot drift apart. A new constructor therefore needs a new
// table row and no further code, provided its types exist in the type enumeration.
struct Param {
  const char* name;
  DataTypeEnum type;
  const char* description;
};

// One row of the table. The order of `params` is significant: it becomes both the order of the
// call's arguments and the order of types in the signature. The pointers and views own nothing, so
// they must refer to text that outlives the table, as string literals do.
struct PermissionEntry {
  const char* name;
  std::vector<Param> params;
  // The type a call has for the functions that take it, which need not match the entry's name:
  // USER_GROUP results in USER and ROLE in PRIVILEGE.
  DataTypeEnum result;
  const char* result_description;
  const char* description;
  std::vector<std::string_view> notes;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order also sets the display order, so a row inserted in the middle moves every
// later entry by 100. Parameters for several members take an array type, such as ARRAYUSER, while
// the matching PERMISSION parameter takes the single type, USER.
const std::vector<PermissionEntry>& permission_entries() {
  static const std::vector<PermissionEntry> entries = {
      {"PROJECT",
       {{"name", T::VARCHAR, "Project name identifier"},
        {"description", T::VARCHAR, "Human-readable project description"}},
       T::PROJECT,
       "Project object for permission system",
       "Creates a project entity for role-based access control.",
       {"- Creates a PROJECT entity for RBAC (Role-Based Access Control)",
        "- Projects are top-level organizational units", "- Used to group namespaces and resources",
        "- Part of the permission hierarchy", "- Required for defining permissions and roles"}},
      {"USER",
       {{"email", T::VARCHAR, "User email address"},
        {"position", T::VARCHAR, "User job position or title"},
        {"location", T::VARCHAR, "User location or department"}},
       T::USER,
       "User object for permission system",
       "Creates a user entity for role-based access control.",
       {"- Creates a USER entity for RBAC", "- Users are assigned permissions and roles",
        "- Email serves as unique identifier", "- Position and location for organizational context",
        "- Used in PERMISSION and USER_GROUP definitions"}},
      {"USER_GROUP",
       {{"name", T::VARCHAR, "Group name identifier"},
        {"users", T::ARRAYUSER, "Array of USER objects in this group"}},
       T::USER,
       "User group for collective permissions",
       "Creates a user group entity for role-based access control.",
       {"- Creates a USER_GROUP for managing multiple users",
        "- Simplifies permission management for teams", "- Group permissions apply to all members",
        "- Can be nested or hierarchical", "- Common for department or team-based access control"}},
      {"NAMESPACE",
       {{"namespace", T::VARCHAR, "Namespace identifier (e.g., 'features.analytics')"}},
       T::NAMESPACE,
       "Namespace object for scoping permissions",
       "Creates a namespace entity for scoping permissions.",
       {"- Creates a NAMESPACE for resource organization",
        "- Namespaces scope permissions to specific resources",
        "- Hierarchical structure (e.g., parent.child)",
        "- Used to control access to features, datasets, etc.",
        "- Part of the permission triple (user, privilege, namespace)"}},
      {"NAMESPACE_GROUP",
       {{"name", T::VARCHAR, "Group name identifier"},
        {"namespaces", T::ARRAYNAMESPACE, "Array of NAMESPACE objects in this group"}},
       T::NAMESPACE,
       "Namespace group for collective resource scoping",
       "Creates a namespace group entity for managing multiple namespaces.",
       {"- Creates a NAMESPACE_GROUP for managing multiple namespaces",
        "- Simplifies permission rules across related resources",
        "- Group permissions apply to all member namespaces",
        "- Useful for managing access to related features or datasets"}},
      {"PRIVILEGE",
       {{"name", T::VARCHAR, "Privilege name (e.g., 'read', 'write', 'admin')"},
        {"description", T::VARCHAR, "Human-readable privilege description"}},
       T::PRIVILEGE,
       "Privilege object defining access rights",
       "Creates a privilege entity defining access rights.",
       {"- Creates a PRIVILEGE defining specific access rights",
        "- Common privileges: read, write, delete, admin",
        "- Privileges are assigned to users via ROLE or PERMISSION",
        "- Fine-grained access control mechanism",
        "- Part of the permission triple (user, privilege, namespace)"}},
      {"ROLE",
       {{"name", T::VARCHAR, "Role name (e.g., 'data_analyst', 'admin')"},
        {"description", T::VARCHAR, "Human-readable role description"},
        {"privileges", T::ARRAYPRIVILEGE, "Array of PRIVILEGE objects granted by this role"}},
       T::PRIVILEGE,
       "Role bundling multiple privileges",
       "Creates a role entity bundling multiple privileges.",
       {"- Creates a ROLE that bundles multiple privileges",
        "- Roles simplify assigning common privilege sets",
        "- Users inherit all privileges from assigned roles",
        "- Reduces permission management complexity",
        "- Common roles: viewer, editor, admin, owner"}},
      {"PERMISSION",
       {{"user", T::USER, "USER or USER_GROUP to grant/deny permission"},
        {"privilege", T::PRIVILEGE, "PRIVILEGE or ROLE defining access rights"},
        {"namespace", T::NAMESPACE, "NAMESPACE or NAMESPACE_GROUP scoping the permission"},
        {"allowdeny", T::VARCHAR, "Either 'allow' or 'deny' to grant or revoke access"}},
       T::PERMISSION,
       "Complete permission rule",
       "Creates a permission rule for role-based access control.",
       {"- Creates a PERMISSION rule in the RBAC system",
        "- Combines user, privilege, and namespace into access rule",
        "- 'allow' grants access, 'deny' explicitly revokes",
        "- Deny rules typically override allow rules", "- Foundation of the access control system",
        "- Evaluated at query time to enforce security"}},
  };
  return entries;
}

// Builds the configuration of one row. For USER_GROUP the positions are name and users, the
// signature key is VARCHAR, ARRAYUSER, USER, and the documented parameters show the first two of
// those types by their display names.
dm::FunctionConfig permission_config(const PermissionEntry& entry, int display_order) {
  dm::FunctionConfig fn;
  fn.name = entry.name;
  fn.category = shared::FunctionCategoryEnum::PERMISSION;
  // The empty alternative is stored explicitly under the generic SQL key, so the entry has a
  // template slot that holds no text.
  fn.templates.set(shared::LanguageEnum::SQL, std::monostate{});
  catalogue::Positions positions;
  dm::SignatureKey key;
  std::vector<dm::DocParam> doc_params;
  // One pass fills the three lists, so index i means the same parameter in each of them. Every
  // argument gets the same evaluation kind, DYNAMIC_FULL.
  for (const Param& p : entry.params) {
    positions.emplace_back(p.name, shared::EvaluationKindEnum::DYNAMIC_FULL);
    key.push_back(p.type);
    doc_params.push_back({p.name, shared::display_name(p.type), p.description});
  }
  // The result type goes last, after all parameter types, so this must stay behind the loop. For
  // PERMISSION the finished key is USER, PRIVILEGE, NAMESPACE, VARCHAR, PERMISSION.
  key.push_back(entry.result);
  catalogue::set_positions(fn, positions);
  // The result type is fixed for each entry, and the one signature added below states it.
  fn.inference_mode = shared::InferenceModeEnum::STATIC;
  // The key is moved from here, so nothing after this line may read it; the documentation takes
  // its types from the entry instead.
  dm::add_signature(fn.signatures, std::move(key));
  // The tag is what marks the entry to be left out of the generated documentation. The text is
  // filled in all the same, with the display name of the result taken from the type used in the
  // signature.
  fn.doc = catalogue::function_doc(
      entry.description, display_order, {dm::Tag::SKIP_DOC_GENERATION},
      dm::DocSignature{std::move(doc_params),
                       {shared::display_name(entry.result), entry.result_description}},
      catalogue::note_lines(entry.notes));
  return fn;
}

}  // namespace

// Registers the rows in table order. The counter is raised before each use, so the first entry,
// PROJECT, gets 100 and the eighth, PERMISSION, gets 800.
void load_permission_functions() {
  int display_order = 0;
  for (const PermissionEntry& entry : permission_entries()) {
    display_order += 100;
    dm::register_function(permission_config(entry, display_order));
  }
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.permission",
                         "permission", &load_permission_functions);

}  // namespace lumora::translator::functions
