/*
 * Turns the [sequence] table of a study file into a checked description, builds from it the pulse
 * train of one point, and writes such a train back as TOML. Reading comes first and judges what
 * the table alone can show. Building then takes the table with the point's own tau, pulses and t2,
 * which may come from [scan], and turns times into whole counts of the step ST. Errors go to the
 * caller's `fail` with a line and a key. The code after a call of `fail` uses the refused value or
 * pointer as if it were good, so `fail` must not return.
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

// A finite number (an integer or a float) at `key`.
double number_at(const toml::node& n, const std::string& key, const failure& fail) {
  if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
  // TOML has inf and nan as float values, so a float needs a finiteness test that an integer does
  // not.
  if (n.is_floating_point() && std::isfinite(n.as_floating_point()->get())) return n.as_floating_point()->get();
  fail(line_of(n), key, "expected a finite number");
  // Only completes the function for the compiler; `fail` has not returned.
  return 0;
}

// Zero passes. Whether the time is a whole number of steps is left to whole_steps, since ST is not
// known while the table is read.
double time_at(const toml::node& n, const std::string& key, const failure& fail) {
  const double t = number_at(n, key, fail);
  if (t < 0) fail(line_of(n), key, "a time cannot be negative, not " + number_text(t));
  return t;
}

// The keys of table t must be among `allowed`.
void only_keys(const toml::table& t, const std::string& key, const std::vector<std::string>& allowed,
               const failure& fail) {
  // Stops at the first unknown key and points at the line of its value; the list of allowed keys
  // is put together just for that message.
  for (const auto& [k, v] : t) {
    const std::string ks(k.str());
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
  // The quotient of two decimals is seldom exact: 0.3 / 0.1 gives 2.9999999999999996, which rounds
  // to 3 and lies well within the tolerance. A time of 0 gives 0 steps and passes.
  const double n = time / ST;
  const double whole = std::nearbyint(n);
  // Written as a negated `<=` so that a NaN quotient is refused too, since a comparison with NaN
  // is false.
  if (!(std::fabs(n - whole) <= 1e-9 * std::fabs(n)) || whole > std::numeric_limits<std::int32_t>::max()) {
    // Asked first, because the nearest multiples would be no help for a time that is too long to
    // count.
    if (whole > std::numeric_limits<std::int32_t>::max())
      fail(line, key, number_text(time) + " is more steps of ST = " + number_text(ST) + " than a run can count");
    // With ST = 0.5 a time of 1.2 is 2.4 steps, and the message offers 2 x 0.5 = 1 and 3 x 0.5 =
    // 1.5.
    fail(line, key,
         number_text(time) + " is not a whole number of steps ST = " + number_text(ST) +
             ": the nearest allowed values are " + number_text(std::floor(n) * ST) + " and " +
             number_text(std::ceil(n) * ST));
  }
  return static_cast<std::int64_t>(whole);
}

// Narrows without a check of its own, so the value must be bounded before: whole_steps stops at
// the largest int32, grid_count at 2^24, and the preset path tests its sample count just before
// the call.
std::int32_t as_count(std::int64_t n) { return static_cast<std::int32_t>(n); }

// Not one of driver::preset_names(): the reader adds it to the accepted names, and the builder
// branches off for it before it reaches driver::preset_sequence.
const std::string two_d_preset = "two_d";

// A sample count of the two_d grid at `key`: an integer, a power of two of at least 2.
std::int64_t grid_count(const toml::node& n, const std::string& key, const failure& fail) {
  // The type test comes first because as_integer() is null for any other node.
  if (!n.is_integer()) fail(line_of(n), key, "expected an integer");
  const std::int64_t v = n.as_integer()->get();
  // v & (v - 1) clears the lowest set bit, so it is 0 for a power of two: 8 & 7 = 0, but 12 & 11 =
  // 8. The test v < 2 must stand before it, since 0 would pass the bit test as well. The upper
  // limit is 2^24 = 16777216.
  if (v < 2 || v > (std::int64_t{1} << 24) || (v & (v - 1)) != 0)
    fail(line_of(n), key, "must be a power of two of at least 2, not " + std::to_string(v));
  return v;
}

}  // namespace

const std::vector<std::string>& sequence_variable_names() {
  // Built at the first call, so other files' static initialisers may use it too; the reference
  // stays good for the rest of the run.
  static const std::vector<std::string> names = {"tau", "pulses", "t2"};
  return names;
}

bool is_sequence_variable(const std::string& name) {
  const auto& names = sequence_variable_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Decides which variables a sequence accepts and which it needs, for both the reader and the
// builder. The two_d preset is answered here before the driver is asked, as the driver's list of
// presets lacks it. In an explicit train a variable counts as used when some evolve step names it.
bool sequence_table::uses(const std::string& variable) const {
  if (variable == "t2") return !explicit_steps && preset == two_d_preset;
  if (!explicit_steps && preset == two_d_preset) return false;
  if (!explicit_steps)
    return variable == "tau" ? driver::preset_uses_tau(preset) : driver::preset_uses_pulses(preset);
  for (const written_step& s : steps)
    if (s.what == kind::evolve && s.variable == variable) return true;
  return false;
}

// The last record of the train decides, and earlier ones are not looked at. It needs at least 8
// samples and a power of two: 1024 qualifies, 1000 does not. A train without a record gives false.
bool point_sequence::transformed() const {
  for (auto step = train.steps.rbegin(); step != train.steps.rend(); ++step)
    if (step->what == kind::record) return step->samples >= 8 && (step->samples & (step->samples - 1)) == 0;
  return false;
}

// Without a node the result keeps its defaults with `given` unset, by which the builder knows that
// the file has no [sequence]. The preset is read before the rest because the keys allowed beside
// it depend on it. Line numbers are kept with the values so that the builder can still point at
// them.
sequence_table read_sequence_table(const toml::node* node, const failure& fail) {
  sequence_table t;
  if (!node) return t;
  const toml::table* table = node->as_table();
  if (!table) fail(line_of(*node), "sequence", "expected a table [sequence]");
  t.given = true;
  t.line = line_of(*node);
  only_keys(*table, "sequence",
            {"preset", "tau", "pulses", "record", "every", "steps", "t1_points", "t3_points", "t2", "pad",
             "phase_cycle"},
            fail);
  if (const toml::node* n = table->get("preset")) {
    t.preset_line = line_of(*n);
    std::vector<std::string> names = driver::preset_names();
    names.push_back(two_d_preset);
    std::string list;
    for (const std::string& p : names) list += (list.empty() ? "\"" : ", \"") + p + "\"";
    if (!n->is_string() || std::find(names.begin(), names.end(), n->as_string()->get()) == names.end())
      fail(t.preset_line, "sequence.preset", "expected one of " + list);
    t.preset = n->as_string()->get();
  }
  if (const toml::node* n = table->get("tau")) {
    t.has_tau = true;
    t.tau_line = line_of(*n);
    t.tau = time_at(*n, "sequence.tau", fail);
  }
  if (const toml::node* n = table->get("pulses")) {
    t.has_pulses = true;
    t.pulses_line = line_of(*n);
    if (!n->is_integer()) fail(t.pulses_line, "sequence.pulses", "expected an integer");
    // The range is tested further down, once it is known whether the train is explicit; an
    // explicit train is then told that it has no pulse count, whatever the number.
    t.pulses = n->as_integer()->get();
  }
  if (const toml::node* n = table->get("record")) {
    t.has_record = true;
    t.record_line = line_of(*n);
    t.record = time_at(*n, "sequence.record", fail);
  }
  if (const toml::node* n = table->get("every")) {
    t.has_every = true;
    t.every_line = line_of(*n);
    t.every = time_at(*n, "sequence.every", fail);
  }
  // The two_d grid.
  const bool two_d = t.preset == two_d_preset;
  // Refused rather than ignored, so that a grid setting never silently has no effect. This also
  // covers an explicit train, which has no preset.
  for (const char* k : {"t1_points", "t3_points", "t2", "pad", "phase_cycle"})
    if (const toml::node* m = table->get(k); m && !two_d)
      fail(line_of(*m), std::string("sequence.") + k, "belongs to the preset \"two_d\"");
  if (two_d) {
    if (const toml::node* m = table->get("record"))
      fail(line_of(*m), "sequence.record", "the preset \"two_d\" records t3 on its grid (t3_points x every)");
    for (const char* k : {"t1_points", "t3_points"})
      if (!table->get(k)) fail(t.line, "sequence", std::string("the preset \"two_d\" needs ") + k);
    // Cannot be null after the loop above; the same holds for t3_points.
    const toml::node* n1 = table->get("t1_points");
    t.t1_points_line = line_of(*n1);
    t.t1_points = grid_count(*n1, "sequence.t1_points", fail);
    const toml::node* n3 = table->get("t3_points");
    t.t3_points_line = line_of(*n3);
    t.t3_points = grid_count(*n3, "sequence.t3_points", fail);
    if (const toml::node* n = table->get("t2")) {
      t.has_t2 = true;
      t.t2_line = line_of(*n);
      t.t2 = time_at(*n, "sequence.t2", fail);
    }
    if (const toml::node* n = table->get("pad")) {
      t.pad_line = line_of(*n);
      t.pad = grid_count(*n, "sequence.pad", fail);
      // Needs both counts, so pad is read after them. With t1_points = 64 and t3_points = 256 a
      // pad of 128 is refused and 256 is accepted.
      if (t.pad < t.t1_points || t.pad < t.t3_points)
        fail(t.pad_line, "sequence.pad", "must be at least t1_points and t3_points, not " + std::to_string(t.pad));
    }
    if (const toml::node* n = table->get("phase_cycle")) {
      t.phase_cycle_line = line_of(*n);
      std::string list;
      for (const std::string& c : driver::phase_cycle_names()) list += (list.empty() ? "\"" : ", \"") + c + "\"";
      if (!n->is_string()) fail(t.phase_cycle_line, "sequence.phase_cycle", "expected one of " + list);
      // The driver reports an unknown name by an exception without a place in the file; it is
      // turned into a failure with line and key.
      try {
        t.cycle = driver::phase_cycle_named(n->as_string()->get());
      } catch (const std::invalid_argument&) {
        fail(t.phase_cycle_line, "sequence.phase_cycle",
             "unknown phase cycle \"" + n->as_string()->get() + "\" (expected one of " + list + ")");
      }
    }
  }
  if (const toml::node* n = table->get("steps")) {
    const toml::array* steps = n->as_array();
    // This check lets the loop below dereference as_table() of each element without a test.
    if (!steps || !steps->is_array_of_tables())
      fail(line_of(*n), "sequence.steps", "expected [[sequence.steps]] tables");
    if (table->get("preset"))
      fail(t.preset_line, "sequence.preset", "give either a preset or [[sequence.steps]], not both");
    // tau is not in this list, since an evolve step may refer to it by name.
    for (const char* k : {"record", "every"})
      if (const toml::node* m = table->get(k))
        fail(line_of(*m), std::string("sequence.") + k,
             "belongs to a preset; an explicit train gives its record as a step");
    t.explicit_steps = true;
    // A given preset was refused above, so this removes the default name, which must not stand
    // beside explicit steps.
    t.preset.clear();
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const toml::table& s = *steps->get(i)->as_table();
      written_step w;
      // Steps are numbered from 1 in messages: the first table is sequence.steps[1].
      w.key = "sequence.steps[" + std::to_string(i + 1) + "]";
      w.line = line_of(s);
      only_keys(s, w.key, {"pulse", "evolve", "record"}, fail);
      // Unknown keys are already refused, so a size of 1 means exactly one of the three kinds. The
      // last branch below relies on this when it uses `record` without a null test.
      if (s.size() != 1)
        fail(w.line, w.key, s.empty() ? "a step needs one of pulse, evolve, record"
                                      : "a step has one kind: pulse, evolve or record, not " +
                                            std::to_string(s.size()));
      if (const toml::node* p = s.get("pulse")) {
        const std::string key = w.key + ".pulse";
        const toml::table* pt = p->as_table();
        if (!pt) fail(line_of(*p), key, "expected { angle, phase }");
        only_keys(*pt, key, {"angle", "phase"}, fail);
        const toml::node* angle = pt->get("angle");
        if (!angle) fail(line_of(*p), key, "a pulse needs its angle (degrees)");
        w.what = kind::pulse;
        w.angle = number_at(*angle, key + ".angle", fail);
        if (w.angle < 0) fail(line_of(*angle), key + ".angle", "an angle cannot be negative, not " + number_text(w.angle));
        // The phase may be negative, unlike the angle; without the key the step keeps its default
        // phase.
        if (const toml::node* phase = pt->get("phase")) w.phase = number_at(*phase, key + ".phase", fail);
      } else if (const toml::node* e = s.get("evolve")) {
        const std::string key = w.key + ".evolve";
        w.what = kind::evolve;
        if (e->is_string()) {
          w.variable = e->as_string()->get();
          if (!is_sequence_variable(w.variable) || w.variable == "pulses") {
            // The lookup only chooses the wording; the value is refused either way.
            const bool model = find_model_parameter(w.variable) != nullptr;
            fail(line_of(*e), key,
                 "\"" + w.variable + "\" " +
                     (model ? "is a model parameter, not a sequence variable" : "names no sequence variable") +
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
        if (const toml::node* every = rt->get("every")) w.every = time_at(*every, key + ".every", fail);
      }
      t.steps.push_back(std::move(w));
    }
    // One record is enough, at any place in the train, and several are allowed.
    const bool recorded = std::any_of(t.steps.begin(), t.steps.end(),
                                      [](const written_step& w) { return w.what == kind::record; });
    if (!recorded) fail(line_of(*n), "sequence.steps", "the sequence has no record");
  }
  if (t.has_pulses && !t.explicit_steps) {
    if (t.pulses < 1) fail(t.pulses_line, "sequence.pulses", "must be at least 1, not " + std::to_string(t.pulses));
  }
  // A variable given where nothing uses it.
  if (t.has_tau && !t.uses("tau"))
    fail(t.tau_line, "sequence.tau",
         t.explicit_steps ? "no step evolves by \"tau\"" : "the sequence \"" + t.preset + "\" has no delay tau");
  // The same test catches a count beside an explicit train, which is why the range check above
  // leaves that case out.
  if (t.has_pulses && !t.uses("pulses"))
    fail(t.pulses_line, "sequence.pulses",
         t.explicit_steps ? "an explicit train has no pulse count"
                          : "the sequence \"" + t.preset + "\" has no train of refocusing pulses");
  return t;
}

// Makes the sequence of one point. tau, pulses and t2 are the values in force for it, each with a
// flag that says whether it was given and the line it came from. There are three ways out after
// the common checks: the two_d grid, the explicit train and the named preset. Each fills `steps`,
// the point's count of steps.
point_sequence build_point_sequence(const sequence_table& table, bool tau_given, double tau,
                                    bool pulses_given, std::int64_t pulses,
                                    const model::fixed_parameters& parameters,
                                    const driver::run_lengths& lengths, int tau_line, int pulses_line,
                                    const failure& fail, bool t2_given, double t2, int t2_line) {
  point_sequence s;
  const double ST = parameters.ST;
  // A variable from [scan] without a [sequence] table does not stop here: it goes on with the
  // table's default preset, and is refused below if that does not use it.
  if (!table.given && !tau_given && !pulses_given && !t2_given) {
    s.train = driver::fid_sequence(lengths);  // the program's sequence of the run lengths
    return s;
  }
  s.program = false;
  s.name = table.explicit_steps ? "steps" : table.preset;
  // The line tells where the value came from: if it is the table's own line the message names
  // [sequence], otherwise [scan].
  const std::string tau_key = tau_line == table.tau_line ? "sequence.tau" : "scan.tau";
  const std::string pulses_key = pulses_line == table.pulses_line ? "sequence.pulses" : "scan.pulses";
  if (tau_given && !table.uses("tau"))
    fail(tau_line, tau_key,
         table.explicit_steps ? "no step evolves by \"tau\"" : "the sequence \"" + s.name + "\" has no delay tau");
  if (pulses_given && !table.uses("pulses"))
    fail(pulses_line, pulses_key, "the sequence \"" + s.name + "\" has no train of refocusing pulses");
  // Checked here and not while reading, because the value may come from [scan], which the reader
  // does not see.
  if (table.uses("tau") && !tau_given)
    fail(table.line, "sequence", "the sequence \"" + s.name + "\" needs tau (in [sequence] or [scan])");
  if (table.uses("pulses") && !pulses_given)
    fail(table.line, "sequence", "the sequence \"" + s.name + "\" needs pulses (in [sequence] or [scan])");
  // Repeats the reader's test because a scanned value has not passed through time_at.
  if (tau_given && !(std::isfinite(tau) && tau >= 0))
    fail(tau_line, tau_key, "a time cannot be negative, not " + number_text(tau));
  s.has_tau = tau_given;
  if (tau_given) s.tau = tau;
  s.pulses = pulses;
  if (pulses_given && pulses < 1) fail(pulses_line, pulses_key, "must be at least 1, not " + std::to_string(pulses));
  // The xy4 pattern is a cycle of four pulses, so 8 is accepted and 6 is refused.
  if (pulses_given && s.name == "xy4" && pulses % 4 != 0)
    fail(pulses_line, pulses_key, "xy4 needs a multiple of 4 pulses, not " + std::to_string(pulses));
  // Also keeps the count well inside an int32 for the cast further down.
  if (pulses > 1000000) fail(pulses_line, pulses_key, "too many pulses");

  const std::int64_t default_every = lengths.steps_per_fid_point;
  // has_t2 is asked as well, so that two equal line numbers do not name sequence.t2 when the table
  // holds no t2.
  const std::string t2_key = t2_line == table.t2_line && table.has_t2 ? "sequence.t2" : "scan.t2";
  if (t2_given && !table.uses("t2"))
    fail(t2_line, t2_key, "the sequence \"" + s.name + "\" has no waiting time t2 (the preset \"two_d\" has)");
  if (!table.explicit_steps && s.name == two_d_preset) {
    if (t2_given && !(std::isfinite(t2) && t2 >= 0))
      fail(t2_line, t2_key, "a time cannot be negative, not " + number_text(t2));
    s.two_d = true;
    s.train.title = "two-dimensional spectrum";
    driver::two_d_grid& g = s.grid;
    g.t1_points = as_count(table.t1_points);
    g.t3_points = as_count(table.t3_points);
    g.pad = as_count(table.pad);
    g.cycle = table.cycle;
    const std::int64_t every =
        table.has_every ? whole_steps(table.every, ST, table.every_line, "sequence.every", fail) : default_every;
    if (every < 1) fail(table.every_line, "sequence.every", "the sampling interval must be positive");
    g.every = as_count(every);
    g.t2 = t2_given ? as_count(whole_steps(t2, ST, t2_line, t2_key, fail)) : 0;
    // The check is given the memory available now, so the same grid may pass at one time and be
    // refused at another. The blame goes to pad if the file sets it, otherwise to t1_points.
    try {
      driver::check_grid(g, driver::available_bytes());
    } catch (const std::invalid_argument& e) {
      if (table.pad_line > 0) fail(table.pad_line, "sequence.pad", e.what());
      fail(table.t1_points_line, "sequence.t1_points", e.what());
    }
    // Per signal one t1 evolution and t1_points branches of t2 + t3; the
    // literal cycle propagates 64 phase triples for both signals.
    const std::int64_t one = static_cast<std::int64_t>(g.t1_points) *
                             (static_cast<std::int64_t>(g.every) * (g.t3_points) + g.t2);
    s.steps = g.cycle == driver::phase_cycle::pathways ? 2 * one : 64 * one;
    return s;
  }
  if (table.explicit_steps) {
    s.train.title = "pulse sequence";
    s.train.steps.clear();
    for (const written_step& w : table.steps) {
      if (w.what == kind::pulse) {
        s.train.steps.push_back(driver::sequence_step::pulse(w.angle, w.phase));
      } else if (w.what == kind::evolve) {
        // A step with a literal time is blamed at its own line, a step with a variable at the line
        // that gave tau.
        const std::int64_t n = w.variable.empty() ? whole_steps(w.time, ST, w.line, w.key + ".evolve", fail)
                                                  : whole_steps(tau, ST, tau_line, tau_key, fail);
        s.train.steps.push_back(driver::sequence_step::evolve(as_count(n)));
        s.steps += n;
      } else {
        // An interval of 0 counts as not given and takes the one of the run lengths.
        const std::int64_t every =
            w.every > 0 ? whole_steps(w.every, ST, w.line, w.key + ".record.every", fail) : default_every;
        const std::int64_t time = whole_steps(w.time, ST, w.line, w.key + ".record.time", fail);
        // Must come before the remainder below, which would otherwise divide by zero.
        if (every < 1) fail(w.line, w.key + ".record.every", "the sampling interval must be positive");
        // time < every refuses a record of length 0, whose remainder would be 0. With ST = 0.5,
        // time = 10 and every = 1 there are 20 steps, 2 per sample, hence 10 samples.
        if (time < every || time % every != 0)
          fail(w.line, w.key + ".record.time",
               number_text(w.time) + " is not a whole, positive number of samples every " +
                   number_text(static_cast<double>(every) * ST));
        s.train.steps.push_back(driver::sequence_step::record(as_count(time / every), as_count(every)));
        s.steps += time;
      }
    }
    return s;
  }

  // A preset.
  driver::preset_lengths l;
  if (tau_given) l.tau = as_count(whole_steps(tau, ST, tau_line, tau_key, fail));
  // These trains need tau/2 in whole steps, so tau must be an even count. With ST = 0.5 a tau of
  // 1.5 is 3 steps; the message offers 2 and 4 steps, that is 1 and 2.
  if ((s.name == "cpmg" || s.name == "xy4") && l.tau % 2 != 0)
    fail(tau_line, tau_key,
         "tau/2 = " + number_text(tau / 2) + " is not a whole number of steps ST = " + number_text(ST) +
             ": the nearest allowed values of tau are " + number_text(static_cast<double>(l.tau - 1) * ST) +
             " and " + number_text(static_cast<double>(l.tau + 1) * ST));
  l.pulses = static_cast<std::int32_t>(pulses);
  const std::int64_t every =
      table.has_every ? whole_steps(table.every, ST, table.every_line, "sequence.every", fail) : default_every;
  if (every < 1) fail(table.every_line, "sequence.every", "the sampling interval must be positive");
  // The record in steps when the table gives none: the length from the run lengths, but twice tau
  // for hahn_echo. A tau of 50 steps thus records 100 steps, 10 samples at every = 10.
  std::int64_t record = static_cast<std::int64_t>(lengths.fid_points) * lengths.steps_per_fid_point;
  if (table.has_record) {
    record = whole_steps(table.record, ST, table.record_line, "sequence.record", fail);
  } else if (s.name == "hahn_echo") {
    record = 2 * static_cast<std::int64_t>(l.tau);
  }
  // A default record has no line of its own, so its errors point at the table.
  const int record_line = table.has_record ? table.record_line : table.line;
  const std::string record_key = table.has_record ? "sequence.record" : "sequence";
  if (record < every || record % every != 0)
    fail(record_line, record_key,
         "the record of " + number_text(static_cast<double>(record) * ST) +
             " is not a whole, positive number of samples every " + number_text(static_cast<double>(every) * ST));
  // A record from the file is bounded by whole_steps, but the defaults are products formed in 64
  // bits and can be larger.
  if (record / every > std::numeric_limits<std::int32_t>::max())
    fail(record_line, record_key, "too many samples");
  l.samples = as_count(record / every);
  l.every = as_count(every);
  try {
    // A plain fid with neither record nor every gets the same train as a study without a
    // [sequence] table.
    s.train = s.name == "fid" && !table.has_record && !table.has_every ? driver::fid_sequence(lengths)
                                                                         : driver::preset_sequence(s.name, l);
  } catch (const std::invalid_argument& e) {
    fail(table.line, "sequence", e.what());
  }
  s.echo_steps = driver::echo_steps(s.name, l);
  // Pulses take no steps. `samples` counts for records; the max lets an evolution count once even
  // if its sample count is 0.
  for (const driver::sequence_step& step : s.train.steps)
    if (step.what != kind::pulse) s.steps += static_cast<std::int64_t>(step.steps) * std::max(1, step.samples);
  return s;
}

// The inverse of reading and building. ST must be the one the sequence was built with, since step
// counts are turned back into times by it.
std::string sequence_toml(const point_sequence& s, double ST) {
  // With no [sequence] written, reading the text again leads back to the program's own sequence.
  if (s.program) return "";
  // As a [sequence] table that gives this train again: a preset with its
  // values in force, or the explicit train with its times in time units.
  const auto time = [ST](std::int64_t steps) { return real_text(static_cast<double>(steps) * ST); };
  std::ostringstream o;
  o << "\n[sequence]\n";
  if (s.two_d) {
    const driver::two_d_grid& g = s.grid;
    // pad is left out when it is 0, as the reader would refuse that value. The index into
    // phase_cycle_names() relies on `pathways` being the first name and the other cycle the
    // second.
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
    // Relies on a preset's train ending with its record, from which both the length and the
    // sampling interval are recovered.
    const driver::sequence_step& record = s.train.steps.back();
    o << "preset = \"" << s.name << "\"\n";
    // Written from the value as given, not from a step count, so no rounding enters.
    if (s.has_tau) o << "tau = " << real_text(s.tau) << "\n";
    if (driver::preset_uses_pulses(s.name)) o << "pulses = " << s.pulses << "\n";
    o << "record = " << time(static_cast<std::int64_t>(record.steps) * record.samples) << "\n";
    o << "every = " << time(record.steps) << "\n";
    return o.str();
  }
  // An evolution that was given by a variable is written as its plain time, so the text needs no
  // tau beside it.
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
