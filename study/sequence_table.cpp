/*
 * Turns the [sequence] table of a study file into the pulse train or two-dimensional grid that one
 * point runs, and writes that back as TOML. The table is read once into plain values with the
 * lines they came from; a point's train is then built from those values and the point's own tau,
 * pulses and t2, which may come from [scan] instead. Times stay in units of 1/omega_0 until the
 * build, where they become whole numbers of steps ST. Refusals go through the caller's `fail` with
 * a line and a key, and the code after such a call relies on it not returning. What a sequence
 * needs is therefore checked at the build, what it cannot use in both stages.
 */
#include "study/sequence_table.hpp"

#include "study/study_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace study {

namespace {

using kind = driver::sequence_step::kind;

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

std::string number_text(double v) { return shortest(v); }

// A real as TOML reads it back as a real: 4.0, not 4.
std::string real_text(double v) { return text_of(scan_value{false, 0, v}); }

// A finite number (an integer or a float) at `key`, which gives `what` ("a
// time in units of 1/omega_0").  A name there is refused with what the key
// takes: only an evolution takes the name of a sequence variable.
double number_at(const toml::node& n, const std::string& key, const std::string& what, const failure& fail) {
  // An integer is taken as a real, so `tau = 4` and `tau = 4.0` read alike.
  if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
  // TOML has inf and nan as float values; these fail the isfinite test and end at the last refusal
  // below.
  if (n.is_floating_point() && std::isfinite(n.as_floating_point()->get())) return n.as_floating_point()->get();
  if (n.is_string()) {
    const std::string& name = n.as_string()->get();
    // A variable's name gets its own message, because it is valid as the value of `evolve` and so
    // easily tried for other keys.
    if (is_sequence_variable(name))
      fail(line_of(n), key,
           "takes " + what + ", not the sequence variable \"" + name +
               "\": only an evolution takes a variable's name (evolve = \"tau\")");
    fail(line_of(n), key, "takes " + what + ", not the text \"" + name + "\"");
  }
  fail(line_of(n), key, "expected a finite number");
  // Reached only if `fail` returned, which it must not; it gives the function a value on this
  // path.
  return 0;
}

// A pulse's angle or phase `d` (degrees) at `key` lies within
// driver::largest_pulse_degrees (driver/sequence.hpp says why).
void check_degrees(double d, int line, const std::string& key, const failure& fail) {
  // The comparison is negated so that a NaN is refused too. The limit itself is allowed, and the
  // sign does not matter.
  if (!(std::fabs(d) <= driver::largest_pulse_degrees))
    fail(line, key,
         "must lie within 1e6 degrees, not " + number_text(d) +
             ": a pulse turns by its angle modulo 360, which a larger number holds to fewer digits");
}

double time_at(const toml::node& n, const std::string& key, const failure& fail) {
  const double t = number_at(n, key, "a time in units of 1/omega_0", fail);
  // Zero passes: a delay of no length is a valid time. Where zero makes no sense, as for a
  // sampling interval, the builders refuse it once it is in steps.
  if (t < 0) fail(line_of(n), key, "a time cannot be negative, not " + number_text(t));
  return t;
}

// The keys of table t must be among `allowed`.
void only_keys(const toml::table& t, const std::string& key, const std::vector<std::string>& allowed,
               const failure& fail) {
  for (const auto& [k, v] : t) {
    const std::string ks(k.str());
    // The line reported is that of the unknown key's value, not of the table, and the message
    // lists the keys that would be accepted.
    if (std::find(allowed.begin(), allowed.end(), ks) == allowed.end()) {
      std::string list;
      for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
      fail(line_of(v), key + "." + ks, "unknown key (" + key + " has " + list + ")");
    }
  }
}

// `time` in steps of ST, when it is a whole number of them to 1e-9
// relative; otherwise the file is refused with the nearest allowed times.
std::int64_t whole_steps(double time, double ST, int line, const std::string& key, const failure& fail) {
  // The quotient is seldom exact in binary: 0.3 / 0.1 gives just under 3, which rounds to 3 and
  // lies within the tolerance. A time of 0 gives 0 steps and passes, since the difference and the
  // tolerance are both 0.
  const double n = time / ST;
  const double whole = std::nearbyint(n);
  // The first test is negated to catch a NaN quotient. The second keeps the result within 32 bits,
  // which lets callers narrow it with as_count.
  if (!(std::fabs(n - whole) <= 1e-9 * std::fabs(n)) || whole > std::numeric_limits<std::int32_t>::max()) {
    if (whole > std::numeric_limits<std::int32_t>::max())
      fail(line, key, number_text(time) + " is more steps of ST = " + number_text(ST) + " than a run can count");
    // The neighbours come from rounding down and up: a time of 1.1 with ST = 0.25 is 4.4 steps, so
    // the message offers 4 steps = 1 and 5 steps = 1.25.
    fail(line, key,
         number_text(time) + " is not a whole number of steps ST = " + number_text(ST) +
             ": the nearest allowed values are " + number_text(std::floor(n) * ST) + " and " +
             number_text(std::ceil(n) * ST));
  }
  return static_cast<std::int64_t>(whole);
}

// Narrows without a check of its own, so the range has to be settled before: whole_steps stops at
// the largest 32-bit integer, grid_count at 2^24, and preset_train tests its sample count first.
std::int32_t as_count(std::int64_t n) { return static_cast<std::int32_t>(n); }

// Kept apart from the driver's presets because it stands for a grid and not a train; the code
// compares with this name wherever the two part ways.
const std::string two_d_preset = "two_d";

// The presets a study may name: the trains of driver::preset_table(), and two_d.
std::vector<std::string> study_preset_names() {
  std::vector<std::string> names = driver::preset_names();
  names.push_back(two_d_preset);
  return names;
}

// "a", "b", "c" of `names`.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
  return list;
}

// A sample count of the two_d grid at `key`: an integer, a power of two of at least 2.
std::int64_t grid_count(const toml::node& n, const std::string& key, const failure& fail) {
  if (!n.is_integer()) fail(line_of(n), key, "expected an integer");
  const std::int64_t v = n.as_integer()->get();
  // v & (v - 1) clears the lowest set bit, so it is 0 just for a power of two: 8 & 7 = 0, but 12 &
  // 11 = 8. Testing v < 2 first keeps out 0, negative numbers and 1. Counts above 2^24 are refused
  // as well.
  if (v < 2 || v > (std::int64_t{1} << 24) || (v & (v - 1)) != 0)
    fail(line_of(n), key, "must be a power of two of at least 2, not " + std::to_string(v));
  return v;
}

}  // namespace

const std::vector<std::string>& sequence_variable_names() {
  // Built at the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = {"tau", "pulses", "t2"};
  return names;
}

bool is_sequence_variable(const std::string& name) {
  const auto& names = sequence_variable_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool sequence_table::uses(const std::string& variable) const {
  // An explicit train uses a variable if one of its evolutions carries the name. Since read_step
  // accepts no name but tau, the answer for pulses and t2 is false here.
  if (explicit_steps) {
    for (const written_step& s : steps)
      if (s.what == kind::evolve && s.variable == variable) return true;
    return false;
  }
  // Has to come before the lookup among the driver's presets, whose rules speak of tau and pulses
  // but not of t2.
  if (preset == two_d_preset) return variable == "t2";
  const driver::sequence_preset* rules = driver::find_preset(preset);
  // A name the driver does not know uses no variable, so a tau or pulse count given with it is
  // refused by the callers.
  if (!rules) return false;
  if (variable == "tau") return rules->uses_tau();
  if (variable == "pulses") return rules->uses_pulses();
  return false;
}

bool point_sequence::transformed() const { return driver::last_record_is_transformed(train); }

namespace {

// The keys of a preset: its name, tau, pulses, record and every.
void read_preset_keys(const toml::table& table, sequence_table& t, const failure& fail) {
  if (const toml::node* n = table.get("preset")) {
    // The line is stored before the value is checked, and read_explicit_train uses it later to
    // point at a preset given beside steps.
    t.preset_line = line_of(*n);
    const std::vector<std::string> names = study_preset_names();
    if (!n->is_string() || std::find(names.begin(), names.end(), n->as_string()->get()) == names.end())
      fail(t.preset_line, "sequence.preset", "expected one of " + quoted_list(names));
    t.preset = n->as_string()->get();
  }
  if (const toml::node* n = table.get("tau")) {
    // Presence is kept in a flag of its own because 0 is a valid time and could not mark a missing
    // key.
    t.has_tau = true;
    t.tau_line = line_of(*n);
    t.tau = time_at(*n, "sequence.tau", fail);
  }
  if (const toml::node* n = table.get("pulses")) {
    t.has_pulses = true;
    t.pulses_line = line_of(*n);
    if (!n->is_integer()) fail(t.pulses_line, "sequence.pulses", "expected an integer");
    // Only the type is checked here. The range waits until read_sequence_table knows whether the
    // train is explicit, where a pulse count is refused whatever its value.
    t.pulses = n->as_integer()->get();
  }
  if (const toml::node* n = table.get("record")) {
    t.has_record = true;
    t.record_line = line_of(*n);
    t.record = time_at(*n, "sequence.record", fail);
  }
  if (const toml::node* n = table.get("every")) {
    t.has_every = true;
    t.every_line = line_of(*n);
    t.every = time_at(*n, "sequence.every", fail);
  }
}

// The grid of the preset two_d; its keys are refused with another preset.
void read_two_d_grid(const toml::table& table, sequence_table& t, const failure& fail) {
  // Relies on read_preset_keys having stored the preset's name already.
  const bool two_d = t.preset == two_d_preset;
  for (const char* k : {"t1_points", "t3_points", "t2", "pad", "phase_cycle"})
    if (const toml::node* m = table.get(k); m && !two_d)
      fail(line_of(*m), std::string("sequence.") + k, "belongs to the preset \"two_d\"");
  if (!two_d) return;
  if (const toml::node* m = table.get("record"))
    fail(line_of(*m), "sequence.record", "the preset \"two_d\" records t3 on its grid (t3_points x every)");
  // Both counts must be present before the code below dereferences their nodes, so this loop has
  // to stay ahead of it.
  for (const char* k : {"t1_points", "t3_points"})
    if (!table.get(k)) fail(t.line, "sequence", std::string("the preset \"two_d\" needs ") + k);
  const toml::node* n1 = table.get("t1_points");
  t.t1_points_line = line_of(*n1);
  t.t1_points = grid_count(*n1, "sequence.t1_points", fail);
  const toml::node* n3 = table.get("t3_points");
  t.t3_points_line = line_of(*n3);
  t.t3_points = grid_count(*n3, "sequence.t3_points", fail);
  if (const toml::node* n = table.get("t2")) {
    t.has_t2 = true;
    t.t2_line = line_of(*n);
    t.t2 = time_at(*n, "sequence.t2", fail);
  }
  if (const toml::node* n = table.get("pad")) {
    t.pad_line = line_of(*n);
    t.pad = grid_count(*n, "sequence.pad", fail);
    // The padded length cannot be shorter than either direction it pads: with 64 and 256 points, a
    // pad of 128 is refused and 256 is the least allowed. Without the key, pad keeps its initial
    // value and this test is skipped.
    if (t.pad < t.t1_points || t.pad < t.t3_points)
      fail(t.pad_line, "sequence.pad", "must be at least t1_points and t3_points, not " + std::to_string(t.pad));
  }
  if (const toml::node* n = table.get("phase_cycle")) {
    t.phase_cycle_line = line_of(*n);
    const std::string list = quoted_list(driver::phase_cycle_names());
    if (!n->is_string()) fail(t.phase_cycle_line, "sequence.phase_cycle", "expected one of " + list);
    // The driver reports an unknown name by an exception without a place in the file; it is turned
    // into a refusal that has the line and the list of names.
    try {
      t.cycle = driver::phase_cycle_named(n->as_string()->get());
    } catch (const std::invalid_argument&) {
      fail(t.phase_cycle_line, "sequence.phase_cycle",
           "unknown phase cycle \"" + n->as_string()->get() + "\" (expected one of " + list + ")");
    }
  }
}

// One [[sequence.steps]] table: a pulse, an evolution or a record.
written_step read_step(const toml::table& s, std::size_t index, const failure& fail) {
  written_step w;
  // Steps are counted from 1 in messages, so the first table is sequence.steps[1].
  w.key = "sequence.steps[" + std::to_string(index + 1) + "]";
  w.line = line_of(s);
  only_keys(s, w.key, {"pulse", "evolve", "record"}, fail);
  // With unknown keys refused just above, exactly one entry means exactly one of the three kinds.
  // The last branch below depends on this: it takes the record node without testing it for null.
  if (s.size() != 1)
    fail(w.line, w.key, s.empty() ? "a step needs one of pulse, evolve, record"
                                  : "a step has one kind: pulse, evolve or record, not " + std::to_string(s.size()));
  if (const toml::node* p = s.get("pulse")) {
    const std::string key = w.key + ".pulse";
    const toml::table* pt = p->as_table();
    if (!pt) fail(line_of(*p), key, "expected { angle, phase }");
    only_keys(*pt, key, {"angle", "phase"}, fail);
    const toml::node* angle = pt->get("angle");
    if (!angle) fail(line_of(*p), key, "a pulse needs its angle (degrees)");
    w.what = kind::pulse;
    w.angle = number_at(*angle, key + ".angle", "an angle in degrees", fail);
    // The angle may be 0 but not negative, whereas the phase may have either sign. A turn the
    // other way is written through the phase: 180 degrees more reverses the axis.
    if (w.angle < 0) fail(line_of(*angle), key + ".angle", "an angle cannot be negative, not " + number_text(w.angle));
    check_degrees(w.angle, line_of(*angle), key + ".angle", fail);
    if (const toml::node* phase = pt->get("phase")) {
      w.phase = number_at(*phase, key + ".phase", "a phase in degrees", fail);
      check_degrees(w.phase, line_of(*phase), key + ".phase", fail);
    }
  } else if (const toml::node* e = s.get("evolve")) {
    const std::string key = w.key + ".evolve";
    w.what = kind::evolve;
    if (e->is_string()) {
      // A stored name marks an evolution whose time comes from the point; explicit_sequence tells
      // the two kinds apart by whether the name is empty.
      w.variable = e->as_string()->get();
      // tau is the one delay of a train; t2 is the waiting time of two_d's grid.
      if (w.variable != "tau") {
        // Picks the reason that fits the name: a model parameter, the waiting time of the grid, or
        // nothing known. All three end with what an evolution does take.
        const bool model = find_model_parameter(w.variable) != nullptr;
        fail(line_of(*e), key,
             "\"" + w.variable + "\" " +
                 (model                ? "is a model parameter, not a sequence variable"
                  : w.variable == "t2" ? "is the waiting time of the preset \"two_d\", not a delay of a train"
                                       : "names no sequence variable") +
                 " (an evolution takes a time or \"tau\")");
      }
    } else {
      w.time = time_at(*e, key, fail);
    }
  } else {
    const toml::node* r = s.get("record");
    const std::string key = w.key + ".record";
    const toml::table* rt = r->as_table();
    if (!rt) fail(line_of(*r), key, "expected { time, every }");
    only_keys(*rt, key, {"time", "every"}, fail);
    const toml::node* time = rt->get("time");
    if (!time) fail(line_of(*r), key, "a record needs its time");
    w.what = kind::record;
    w.time = time_at(*time, key + ".time", fail);
    // A record without `every` keeps the initial value, and explicit_sequence then samples at the
    // interval of the run lengths.
    if (const toml::node* every = rt->get("every")) w.every = time_at(*every, key + ".every", fail);
  }
  return w;
}

// An explicit train, [[sequence.steps]], in place of a preset.
void read_explicit_train(const toml::table& table, const toml::node& n, sequence_table& t, const failure& fail) {
  const toml::array* steps = n.as_array();
  // The test for an array of tables lets the loop below dereference as_table() for each element.
  if (!steps || !steps->is_array_of_tables()) fail(line_of(n), "sequence.steps", "expected [[sequence.steps]] tables");
  if (table.get("preset")) fail(t.preset_line, "sequence.preset", "give either a preset or [[sequence.steps]], not both");
  for (const char* k : {"record", "every"})
    if (const toml::node* m = table.get(k))
      fail(line_of(*m), std::string("sequence.") + k, "belongs to a preset; an explicit train gives its record as a step");
  t.explicit_steps = true;
  // Drops the preset's name, including one that was there without the key being given, so that
  // later questions go by the steps alone.
  t.preset.clear();
  for (std::size_t i = 0; i < steps->size(); ++i) t.steps.push_back(read_step(*steps->get(i)->as_table(), i, fail));
  // A train without a record would yield no signal, so at least one is required; where it stands
  // among the steps is not checked here.
  const bool recorded =
      std::any_of(t.steps.begin(), t.steps.end(), [](const written_step& w) { return w.what == kind::record; });
  if (!recorded) fail(line_of(n), "sequence.steps", "the sequence has no record");
}

}  // namespace

sequence_table read_sequence_table(const toml::node* node, const failure& fail) {
  sequence_table t;
  // Without the table the result keeps its initial values and `given` stays unset, by which
  // build_point_sequence recognizes a study with no sequence of its own.
  if (!node) return t;
  const toml::table* table = node->as_table();
  if (!table) fail(line_of(*node), "sequence", "expected a table [sequence]");
  t.given = true;
  t.line = line_of(*node);
  only_keys(*table, "sequence",
            {"preset", "tau", "pulses", "record", "every", "steps", "t1_points", "t3_points", "t2", "pad",
             "phase_cycle"},
            fail);
  // The order matters: the grid reader needs the preset's name, and the reader of steps needs the
  // preset's line and then clears the name. The checks of unused variables come last because
  // `uses` looks at the finished steps or preset.
  read_preset_keys(*table, t, fail);
  read_two_d_grid(*table, t, fail);
  if (const toml::node* n = table->get("steps")) read_explicit_train(*table, *n, t, fail);
  if (t.has_pulses && !t.explicit_steps) {
    if (t.pulses < 1) fail(t.pulses_line, "sequence.pulses", "must be at least 1, not " + std::to_string(t.pulses));
  }
  // A variable given where nothing uses it.
  if (t.has_tau && !t.uses("tau"))
    fail(t.tau_line, "sequence.tau",
         t.explicit_steps ? "no step evolves by \"tau\"" : "the sequence \"" + t.preset + "\" has no delay tau");
  if (t.has_pulses && !t.uses("pulses"))
    fail(t.pulses_line, "sequence.pulses",
         t.explicit_steps ? "an explicit train has no pulse count"
                          : "the sequence \"" + t.preset + "\" has no train of refocusing pulses");
  return t;
}

namespace {

// The keys under which the messages name a point's sequence variables.
struct variable_keys {
  std::string tau, pulses, t2;
};

// The sampling interval of a preset's record or of the two_d grid, in steps.
std::int64_t preset_every(const sequence_table& table, double ST, const driver::run_lengths& lengths,
                          const failure& fail) {
  const std::int64_t every = table.has_every ? whole_steps(table.every, ST, table.every_line, "sequence.every", fail)
                                             : lengths.steps_per_fid_point;
  // whole_steps lets a time of 0 through as 0 steps. Refusing it here also keeps the remainder
  // taken in preset_train from dividing by zero.
  if (every < 1) fail(table.every_line, "sequence.every", "the sampling interval must be positive");
  return every;
}

// The preset two_d: its grid in place of a train.
void two_d_sequence(const sequence_table& table, const point_variables& v, const variable_keys& keys, double ST,
                    const driver::run_lengths& lengths, const failure& fail, point_sequence& s) {
  // A t2 from [sequence] has passed time_at already; one from [scan] arrives here as a bare
  // number, so sign and finiteness are tested again.
  if (v.t2.given && !(std::isfinite(v.t2.value) && v.t2.value >= 0))
    fail(v.t2.line, keys.t2, "a time cannot be negative, not " + number_text(v.t2.value));
  s.two_d = true;
  s.train.title = "two-dimensional spectrum";
  driver::two_d_grid& g = s.grid;
  g.t1_points = as_count(table.t1_points);
  g.t3_points = as_count(table.t3_points);
  g.pad = as_count(table.pad);
  g.cycle = table.cycle;
  g.every = as_count(preset_every(table, ST, lengths, fail));
  // Without t2 the waiting time is 0 steps.
  g.t2 = v.t2.given ? as_count(whole_steps(v.t2.value, ST, v.t2.line, keys.t2, fail)) : 0;
  // The grid is checked against the memory available now, so the same file can pass on one machine
  // and be refused on another. The refusal points at pad if the file gives it, otherwise at
  // t1_points.
  try {
    driver::check_grid(g, driver::available_bytes());
  } catch (const std::invalid_argument& e) {
    if (table.pad_line > 0) fail(table.pad_line, "sequence.pad", e.what());
    fail(table.t1_points_line, "sequence.t1_points", e.what());
  }
  // Per signal one t1 evolution and t1_points branches of t2 + t3; the
  // literal cycle propagates 64 phase triples for both signals.
  const std::int64_t one =
      static_cast<std::int64_t>(g.t1_points) * (static_cast<std::int64_t>(g.every) * (g.t3_points) + g.t2);
  // For 4 points in t1, 8 in t3, 2 steps per sample and a t2 of 3 steps, `one` is 4 x (2 x 8 + 3)
  // = 76. The pathways cycle then costs 152 steps, the literal one 4864. The products are taken in
  // 64 bits because the counts are 32-bit numbers.
  s.steps = g.cycle == driver::phase_cycle::pathways ? 2 * one : 64 * one;
}

// An explicit train, its times in steps.
void explicit_sequence(const sequence_table& table, const point_variables& v, const variable_keys& keys, double ST,
                       const driver::run_lengths& lengths, const failure& fail, point_sequence& s) {
  s.train.title = "pulse sequence";
  s.train.steps.clear();
  for (const written_step& w : table.steps) {
    if (w.what == kind::pulse) {
      s.train.steps.push_back(driver::sequence_step::pulse(w.angle, w.phase));
    } else if (w.what == kind::evolve) {
      // A named evolution takes the point's tau, so a scan changes its length from point to point.
      // That tau is present: build_point_sequence refuses a train that uses tau without one.
      const std::int64_t n = w.variable.empty() ? whole_steps(w.time, ST, w.line, w.key + ".evolve", fail)
                                                : whole_steps(v.tau.value, ST, v.tau.line, keys.tau, fail);
      s.train.steps.push_back(driver::sequence_step::evolve(as_count(n)));
      s.steps += n;
    } else {
      // Without a positive `every` the interval is that of the run lengths.
      const std::int64_t every = w.every > 0 ? whole_steps(w.every, ST, w.line, w.key + ".record.every", fail)
                                             : lengths.steps_per_fid_point;
      const std::int64_t time = whole_steps(w.time, ST, w.line, w.key + ".record.time", fail);
      // Has to precede the remainder below, which would otherwise divide by zero.
      if (every < 1) fail(w.line, w.key + ".record.every", "the sampling interval must be positive");
      // With ST = 0.125, a time of 1 and `every` = 0.25 are 8 and 2 steps, which makes 4 samples.
      // A time of 1.125 is 9 steps and is refused, as is a time of 0, being shorter than one
      // interval.
      if (time < every || time % every != 0)
        fail(w.line, w.key + ".record.time",
             number_text(w.time) + " is not a whole, positive number of samples every " +
                 number_text(static_cast<double>(every) * ST));
      s.train.steps.push_back(driver::sequence_step::record(as_count(time / every), as_count(every)));
      s.steps += time;
    }
  }
}

// A preset's train, by the rules of its row of driver::preset_table().
void preset_train(const sequence_table& table, const driver::sequence_preset& rules, const point_variables& v,
                  const variable_keys& keys, double ST, const driver::run_lengths& lengths, const failure& fail,
                  point_sequence& s) {
  driver::preset_lengths l;
  if (v.tau.given) l.tau = as_count(whole_steps(v.tau.value, ST, v.tau.line, keys.tau, fail));
  // A preset that splits tau needs an even number of steps: 7 steps are refused with the times of
  // 6 and 8 steps as the nearest values.
  if (rules.halves_tau() && l.tau % 2 != 0)
    fail(v.tau.line, keys.tau,
         "tau/2 = " + number_text(v.tau.value / 2) + " is not a whole number of steps ST = " + number_text(ST) +
             ": the nearest allowed values of tau are " + number_text(static_cast<double>(l.tau - 1) * ST) +
             " and " + number_text(static_cast<double>(l.tau + 1) * ST));
  // Fits 32 bits because build_point_sequence has refused counts above 1000000 before it calls
  // this.
  l.pulses = static_cast<std::int32_t>(v.pulses.value);
  const std::int64_t every = preset_every(table, ST, lengths, fail);
  // The record's length is the file's if given, else twice tau for a preset that records about its
  // echo, else that of the run lengths. A tau of 0 thus gives an echo record of 0 steps, which the
  // check below refuses.
  std::int64_t record = static_cast<std::int64_t>(lengths.fid_points) * lengths.steps_per_fid_point;
  if (table.has_record) {
    record = whole_steps(table.record, ST, table.record_line, "sequence.record", fail);
  } else if (rules.record_about_echo) {
    record = 2 * static_cast<std::int64_t>(l.tau);
  }
  // A length that was derived and not written has no line of its own, so its refusal points at the
  // table.
  const int record_line = table.has_record ? table.record_line : table.line;
  const std::string record_key = table.has_record ? "sequence.record" : "sequence";
  if (record < every || record % every != 0)
    fail(record_line, record_key,
         "the record of " + number_text(static_cast<double>(record) * ST) +
             " is not a whole, positive number of samples every " + number_text(static_cast<double>(every) * ST));
  // Needed although whole_steps bounds written times: the default length is a product and may
  // exceed 32 bits.
  if (record / every > std::numeric_limits<std::int32_t>::max()) fail(record_line, record_key, "too many samples");
  l.samples = as_count(record / every);
  l.every = as_count(every);
  try {
    s.train = driver::preset_sequence(s.name, l);
  } catch (const std::invalid_argument& e) {
    fail(table.line, "sequence", e.what());
  }
  s.echo_steps = driver::echo_steps(s.name, l);
  // Pulses cost no steps. A record adds its interval times its samples, 4 x 256 = 1024 for
  // instance; the maximum with 1 makes a step without samples count its length once.
  for (const driver::sequence_step& step : s.train.steps)
    if (step.what != kind::pulse) s.steps += static_cast<std::int64_t>(step.steps) * std::max(1, step.samples);
}

}  // namespace

point_sequence build_point_sequence(const sequence_table& table, const point_variables& v,
                                    const model::fixed_parameters& parameters, const driver::run_lengths& lengths,
                                    const failure& fail) {
  point_sequence s;
  const double ST = parameters.ST;
  // One variable from [scan] is enough to leave this path, even without a [sequence] table; the
  // checks below then decide whether the sequence can use it. On this path `program` is left as it
  // was, and sequence_toml writes nothing where it is set.
  if (!table.given && !v.tau.given && !v.pulses.given && !v.t2.given) {
    s.train = driver::fid_sequence(lengths);  // the program's sequence of the run lengths
    return s;
  }
  s.program = false;
  // The name "steps" marks an explicit train from here on; sequence_toml tells it from a preset by
  // that.
  s.name = table.explicit_steps ? "steps" : table.preset;
  // A variable whose line is the one stored for the table came from [sequence], otherwise from
  // [scan]. For t2 the table must also have the key, so that two unset lines that happen to agree
  // do not name the wrong place.
  const variable_keys keys{v.tau.line == table.tau_line ? "sequence.tau" : "scan.tau",
                           v.pulses.line == table.pulses_line ? "sequence.pulses" : "scan.pulses",
                           v.t2.line == table.t2_line && table.has_t2 ? "sequence.t2" : "scan.t2"};
  // The variables against what the sequence uses.
  if (v.tau.given && !table.uses("tau"))
    fail(v.tau.line, keys.tau,
         table.explicit_steps ? "no step evolves by \"tau\"" : "the sequence \"" + s.name + "\" has no delay tau");
  if (v.pulses.given && !table.uses("pulses"))
    fail(v.pulses.line, keys.pulses, "the sequence \"" + s.name + "\" has no train of refocusing pulses");
  if (table.uses("tau") && !v.tau.given)
    fail(table.line, "sequence", "the sequence \"" + s.name + "\" needs tau (in [sequence] or [scan])");
  if (table.uses("pulses") && !v.pulses.given)
    fail(table.line, "sequence", "the sequence \"" + s.name + "\" needs pulses (in [sequence] or [scan])");
  // Runs before the time is turned into steps, so that a negative or infinite tau gets this
  // message and not one about step counts.
  if (v.tau.given && !(std::isfinite(v.tau.value) && v.tau.value >= 0))
    fail(v.tau.line, keys.tau, "a time cannot be negative, not " + number_text(v.tau.value));
  s.has_tau = v.tau.given;
  if (v.tau.given) s.tau = v.tau.value;
  s.pulses = v.pulses.value;
  // Null for an explicit train, which has no row of rules; the dispatch below dereferences it only
  // for a preset other than two_d.
  const driver::sequence_preset* rules = table.explicit_steps ? nullptr : driver::find_preset(s.name);
  if (v.pulses.given && v.pulses.value < 1)
    fail(v.pulses.line, keys.pulses, "must be at least 1, not " + std::to_string(v.pulses.value));
  // With a cycle of 4, for example, 8 pulses pass and 6 are refused, since 6 % 4 = 2.
  if (v.pulses.given && rules && rules->uses_pulses() && v.pulses.value % rules->pulse_cycle() != 0)
    fail(v.pulses.line, keys.pulses,
         s.name + " needs a multiple of " + std::to_string(rules->pulse_cycle()) + " pulses, not " +
             std::to_string(v.pulses.value));
  if (v.pulses.value > 1000000) fail(v.pulses.line, keys.pulses, "too many pulses");
  if (v.t2.given && !table.uses("t2"))
    fail(v.t2.line, keys.t2, "the sequence \"" + s.name + "\" has no waiting time t2 (the preset \"two_d\" has)");

  // The checks above must be done by now: the builders take the presence of the variables and the
  // range of the pulse count for granted.
  if (table.explicit_steps)
    explicit_sequence(table, v, keys, ST, lengths, fail, s);
  else if (s.name == two_d_preset)
    two_d_sequence(table, v, keys, ST, lengths, fail, s);
  else
    preset_train(table, *rules, v, keys, ST, lengths, fail, s);
  return s;
}

std::string sequence_toml(const point_sequence& s, double ST) {
  if (s.program) return "";
  // As a [sequence] table that gives this train again: a preset with its
  // values in force, or the explicit train with its times in time units.
  const auto time = [ST](std::int64_t steps) { return real_text(static_cast<double>(steps) * ST); };
  std::ostringstream o;
  o << "\n[sequence]\n";
  if (s.two_d) {
    const driver::two_d_grid& g = s.grid;
    // pad is left out when it is 0, a value grid_count would refuse on reading. The index of the
    // cycle's name relies on phase_cycle_names() listing the pathways cycle first and the literal
    // one second.
    o << "preset = \"two_d\"\n"
      << "t1_points = " << g.t1_points << "\nt3_points = " << g.t3_points << "\n"
      << "every = " << real_text(static_cast<double>(g.every) * ST) << "\n"
      << "t2 = " << real_text(static_cast<double>(g.t2) * ST) << "\n"
      << (g.pad > 0 ? "pad = " + std::to_string(g.pad) + "\n" : std::string())
      << "phase_cycle = \"" << driver::phase_cycle_names()[g.cycle == driver::phase_cycle::pathways ? 0 : 1]
      << "\"\n";
    return o.str();
  }
  if (s.name != "steps") {
    // Takes the last step of a preset's train for its record. The step holds the interval and the
    // number of samples, so the total length below is their product: 4 steps x 256 samples with ST
    // = 0.25 is written as 256.0.
    const driver::sequence_step& record = s.train.steps.back();
    o << "preset = \"" << s.name << "\"\n";
    // Written from the value the point was given, not from steps, and so also where it came from
    // [scan].
    if (s.has_tau) o << "tau = " << real_text(s.tau) << "\n";
    if (driver::find_preset(s.name)->uses_pulses()) o << "pulses = " << s.pulses << "\n";
    o << "record = " << time(static_cast<std::int64_t>(record.steps) * record.samples) << "\n";
    o << "every = " << time(record.steps) << "\n";
    return o.str();
  }
  // An evolution by tau appears with its time in numbers, so the table needs no tau key and stands
  // for this one point. The sampling interval is written out even where it came from the run
  // lengths.
  for (const driver::sequence_step& step : s.train.steps) {
    o << "[[sequence.steps]]\n";
    if (step.what == kind::pulse)
      o << "pulse = { angle = " << real_text(step.angle) << ", phase = " << real_text(step.phase) << " }\n";
    else if (step.what == kind::evolve)
      o << "evolve = " << time(step.steps) << "\n";
    else
      o << "record = { time = " << time(static_cast<std::int64_t>(step.steps) * step.samples)
        << ", every = " << time(step.steps) << " }\n";
  }
  return o.str();
}

}  // namespace study
