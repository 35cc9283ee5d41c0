#pragma once
// The set-up hooks of the catalogue chapters: each chapter file that names one under "prepare"
// has its loader run it once before the chapter's records are registered. A hook adds the
// template globals (or the services) that the chapter's templates and builders call; running
// one again does nothing.

namespace lumora::translator::functions::prepare {

// widened_operand, compares_past_decimal_cap, holds_unsized_decimal and
// decimals_compare_past_cap (sql/decimal_operands.cpp).
void install_decimal_operand_globals();
// The division and power plans of the math chapter, with the decimal operand globals
// (sql/arithmetic_division.cpp).
void install_math_globals();
// The binding chapter's services (sql/bind.cpp).
void install_bind_services();
// The activity-bit globals (sql/business_activity.cpp).
void install_activity_globals();
// The simulation globals (sql/business_simulations.cpp).
void install_simulation_globals();
// The dependency-graph globals (metadata/dependency_dag.cpp).
void install_dependency_dag_globals();
// The window chapter's frame_offset global (sql/window_clauses.cpp).
void install_window_globals();

}  // namespace lumora::translator::functions::prepare
