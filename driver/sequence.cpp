/*
 * Builds pulse sequences from presets, checks them and plays them on an equilibrated hierarchy.
 * run_sequence validates the sequence, has equilibrate prepare the model, the states and the
 * propagator, and passes these to run_train, which walks through the steps in order. Pulses rotate
 * the train's state at once, evolutions and records advance it through the shared propagator and
 * step count, and the equilibrium state itself stays unchanged during the train. The last record
 * is special: it goes to FID.dat, its signal is kept in the results, and it is Fourier transformed
 * when its length allows.
 */
#include "driver/sequence.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "driver/fft.hpp"
#include "driver/pulse.hpp"
#include "fastengine/engines.hpp"
#include "evolution/thread_limit.hpp"
#include "textout/array.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace driver {

namespace {

using evolution::hierarchy_state;
using textout::console_unit;
using textout::fixed_format_record;
using textout::free_form_record;
using textout::text_record;

// The last record has a unit of its own; the earlier ones can share one because each closes its
// file before the next opens.
constexpr std::int32_t last_record_unit = 57;
constexpr std::int32_t earlier_record_unit = 58;
constexpr std::int32_t spectrum_unit = 20;

// The train's states: the equilibrium stays in `equilibrium`; the first
// pulse (or the first evolution) moves the hierarchy into `train`, where
// every later step acts in place.
class train_state {
 public:
  // Both states are held by reference and must outlive this object. The train's state needs no
  // valid content beforehand, since the first step overwrites its regular elements.
  train_state(hierarchy_state& equilibrium, hierarchy_state& train)
      : equilibrium_(equilibrium), train_(train) {}
  // Until the first step the train's state holds nothing useful, so readers are sent to the
  // equilibrium.
  const hierarchy_state& current() const { return moved_ ? train_ : equilibrium_; }
  // The state to propagate: the equilibrium copied into the train's state
  // the first time.
  hierarchy_state& propagated() {
    // A pulse that came first has already filled the train's state; copying again would undo it.
    if (!moved_) {
      for (std::int32_t e = 0; e <= equilibrium_.n_regular(); ++e) train_.slot(e) = equilibrium_.slot(e);
      moved_ = true;
    }
    return train_;
  }
  void pulse(const model::pulse_superoperators& maps) {
    // The first pulse reads the equilibrium and writes the train's state, later ones work in
    // place. moved_ may change only after current() has chosen the source, or the first pulse
    // would rotate an unfilled state.
    rotate_elements(maps, current(), train_);
    moved_ = true;
  }

 private:
  hierarchy_state& equilibrium_;
  hierarchy_state& train_;
  bool moved_ = false;
};

// The banner of the train on the console.
void announce(const std::string& title) {
  const std::string rule47(47, '=');
  free_form_record(console_unit).finish();
  text_record(console_unit, rule47);
  text_record(console_unit, "  " + title + " calculation started");
  text_record(console_unit, rule47);
}

// One record: `samples` samples of rho12 every `every` steps, on the
// console and in the file `name`, and rho at its probe.  The last record's
// signal is returned in `signal` (re, im per sample).
record_result record_run(const sequence_step& step, hierarchy_state& state, std::int32_t& step_count,
                         evolution::propagator& stepper, double ST, std::int32_t unit,
                         const std::string& name, textout::array<double>& signal) {
  record_result r;
  r.every = step.steps;
  // The time between two samples: one time unit in the program (100 steps
  // of 0.01).
  r.sample_interval = static_cast<double>(step.steps) * ST;
  // Samples are taken after their steps, so the state at time zero is kept here and does not
  // appear in the signal.
  r.rho_start = state.slot(0);
  r.rho.reserve(static_cast<std::size_t>(step.samples));
  // A probe of -1 never matches, because done starts at 0 and only grows.
  const auto look = [&](std::int64_t done) {
    if (done == step.probe) {
      r.has_probe = true;
      r.rho_probe = state.slot(0);
    }
  };
  const textout::field_list sample_line("(1(F9.1), 2(F12.6))");
  textout::open_file(unit, name);
  // Counted in 64 bits, since samples times steps can exceed 32 bits. The look before the loop
  // serves a probe at step 0.
  std::int64_t done = 0;
  look(done);
  for (std::int32_t k = 1; k <= step.samples; ++k) {
    // A probe strictly inside an interval splits it in two, leaving the sample times as they are.
    // With 100 steps per sample and a probe at 250, the interval from 200 advances 50 steps,
    // looks, then advances the other 50. A probe at 300 lies on a boundary and is met by the look
    // after the interval.
    if (step.probe > done && step.probe < done + step.steps) {
      const auto before = static_cast<std::int32_t>(step.probe - done);
      stepper.advance(state, before, step_count);
      look(step.probe);
      stepper.advance(state, step.steps - before, step_count);
    } else {
      stepper.advance(state, step.steps, step_count);
    }
    done += step.steps;
    look(done);
    const double re = state(2, 0).real();
    const double im = state(2, 0).imag();
    // Sample k fills entries 2(k - 1) and 2(k - 1) + 1, the pair layout complex_fft expects, so
    // signal must hold twice as many numbers as there are samples.
    signal[2 * (k - 1)] = re;
    signal[2 * (k - 1) + 1] = im;
    r.rho.push_back(state.slot(0));
    // Time runs from the start of this record, not from the first pulse, and the first sample
    // stands at one interval.
    const double time = static_cast<double>(k) * r.sample_interval;
    fixed_format_record(console_unit, sample_line).append(time).append(re).append(im).finish();
    fixed_format_record(unit, sample_line).append(time).append(re).append(im).finish();
  }
  textout::close_file(unit);
  return r;
}

// The magnitude spectrum of the last record (fft_FID.dat), from its signal,
// which the transform overwrites.
void spectrum_run(textout::array<double>& signal, std::int32_t samples, std::int32_t every,
                  const model::model_parameters& p, run_results& results) {
  // The length must be a power of two, which the caller has checked. The result is not normalised,
  // so the magnitudes grow with the number of samples.
  complex_fft(signal.data(), samples, +1);
  // 2 pi over the length of the sampled record.
  const double d_omega = p.two_pi_single / ((static_cast<double>(samples) * p.ST) *
                                            static_cast<double>(every));
  results.d_omega = d_omega;
  textout::open_file(spectrum_unit, "fft_FID.dat");
  // For 512 samples h is 255 and m runs from 1 to 254: the zero frequency, the top of the lower
  // half and the whole upper half are not written. With 4 samples h would be 1 and the loop empty;
  // the shortest accepted length, 8, gives two lines.
  const std::int32_t h = samples / 2 - 1;
  for (std::int32_t m = 1; m <= h - 1; ++m) {
    const double re = signal[2 * m];
    const double im = signal[2 * m + 1];
    const double magnitude = std::sqrt(re * re + im * im);
    free_form_record(spectrum_unit)
        .append(static_cast<double>(m) * d_omega)
        .append(magnitude)
        .finish();
    results.spectrum.push_back(magnitude);
  }
  textout::close_file(spectrum_unit);
}

// The message is built at each call, even when the condition holds, so this belongs in set-up
// checks rather than in stepping loops.
void require(bool condition, const std::string& what) {
  if (!condition) throw std::invalid_argument(what);
}

}  // namespace

sequence_step sequence_step::pulse(double angle_degrees, double phase_degrees) {
  sequence_step s;
  s.what = kind::pulse;
  s.angle = angle_degrees;
  s.phase = phase_degrees;
  return s;
}

sequence_step sequence_step::evolve(std::int32_t steps) {
  sequence_step s;
  s.what = kind::evolve;
  s.steps = steps;
  return s;
}

// A record keeps its sampling distance in steps, the member an evolution uses for its whole
// duration; a record therefore lasts samples times steps.
sequence_step sequence_step::record(std::int32_t samples, std::int32_t every, std::int32_t probe) {
  sequence_step s;
  s.what = kind::record;
  s.samples = samples;
  s.steps = every;
  s.probe = probe;
  return s;
}

pulse_sequence fid_sequence(const run_lengths& lengths) {
  // The lookup is dereferenced without a test, so the table must keep an entry named fid.
  return {std::string(find_preset("fid")->title),
          {sequence_step::pulse(90.0, 0.0),
           sequence_step::record(lengths.fid_points, lengths.steps_per_fid_point)}};
}

const std::vector<sequence_preset>& preset_table() {
  using form = sequence_preset::form;
  // Built on the first call and constant from then on, so pointers to its entries stay valid.
  // Members an entry leaves out take the defaults of sequence_preset.
  static const std::vector<sequence_preset> table = {
      {.name = "fid", .title = "FID (pi/2 pulse)"},
      {.name = "ramsey",
       .title = "Ramsey (pi/2 - tau - pi/2)",
       .shape = form::one_delay,
       .second_angle = 90.0},
      {.name = "hahn_echo",
       .title = "Hahn echo (pi/2 - tau - pi - tau)",
       .shape = form::one_delay,
       .second_angle = 180.0,
       .echo = true,
       .record_about_echo = true},
      {.name = "cpmg",
       .title = "CPMG (pi/2, then tau/2 - pi_y - tau/2 repeated)",
       .shape = form::train,
       .refocusing_phases = {90.0},
       .echo = true},
      {.name = "xy4",
       .title = "XY-4 (pi/2, then tau/2 - pi_x - tau/2 - tau/2 - pi_y - tau/2 repeated)",
       .shape = form::train,
       .refocusing_phases = {0.0, 90.0, 0.0, 90.0},
       .echo = true},
  };
  return table;
}

const sequence_preset* find_preset(std::string_view name) {
  // The result points into the static table and needs no release; an unknown name gives a null
  // pointer, which callers have to test.
  for (const sequence_preset& p : preset_table())
    if (p.name == name) return &p;
  return nullptr;
}

const std::vector<std::string>& preset_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const sequence_preset& p : preset_table()) n.emplace_back(p.name);
    return n;
  }();
  return names;
}

pulse_sequence preset_sequence(const std::string& name, const preset_lengths& l) {
  require(l.samples >= 1 && l.every >= 1, "a record needs at least one sample of at least one step");
  const sequence_preset* p = find_preset(name);
  if (!p) throw std::invalid_argument("unknown sequence \"" + name + "\"");
  using step = sequence_step;
  using form = sequence_preset::form;
  pulse_sequence s{std::string(p->title), {step::pulse(90.0, 0.0)}};
  if (p->uses_tau()) require(l.tau >= 0, "tau must not be negative");
  std::int32_t probe = -1;
  if (p->shape == form::one_delay) {
    s.steps.push_back(step::evolve(l.tau));
    s.steps.push_back(step::pulse(p->second_angle, p->second_phase));
    // The record starts right at the refocusing pulse, so the echo falls tau steps into it. With
    // tau = 500 that is step 1000 from the first pulse and step 500 of the record.
    if (p->echo) probe = l.tau;
  } else if (p->shape == form::train) {
    require(l.pulses >= 1, "a train needs at least one refocusing pulse");
    // Whole cycles only, so that each phase of the cycle is applied equally often; xy4 accepts 4
    // or 8 pulses but not 6.
    require(l.pulses % p->pulse_cycle() == 0,
            std::string(p->name) + " needs a multiple of " + std::to_string(p->pulse_cycle()) + " pulses");
    // Integer halving of an odd tau would lose a step per pulse: 201 / 2 taken twice gives 200.
    require(l.tau % 2 == 0, "tau/2 must be a whole number of steps");
    // Neighbouring half delays add up to tau between two pulses. For xy4 with 4 pulses and tau =
    // 200 the train lasts 800 steps and its phases run 0, 90, 0, 90.
    for (std::int32_t i = 0; i < l.pulses; ++i) {
      s.steps.push_back(step::evolve(l.tau / 2));
      s.steps.push_back(step::pulse(180.0, p->refocusing_phases[static_cast<std::size_t>(i % p->pulse_cycle())]));
      s.steps.push_back(step::evolve(l.tau / 2));
    }
    // The last half delay ends at the echo, so the probe is the record's very first state.
    if (p->echo) probe = 0;
  }
  s.steps.push_back(step::record(l.samples, l.every, probe));
  return s;
}

// Steps from the first pulse to the echo, or -1 for an unknown name or a preset without one.
// Pulses take no steps. The factors are widened before they are multiplied, so the product is
// formed in 64 bits.
std::int64_t echo_steps(const std::string& name, const preset_lengths& l) {
  const sequence_preset* p = find_preset(name);
  if (!p || !p->echo) return -1;
  if (p->shape == sequence_preset::form::train)
    return static_cast<std::int64_t>(l.pulses) * static_cast<std::int64_t>(l.tau);
  return 2 * static_cast<std::int64_t>(l.tau);
}

// Clearing the lowest set bit leaves zero just for a power of two: 512 & 511 is 0, while 600 & 599
// is 592. The lower bound also rejects zero and negative lengths.
bool is_transform_length(std::int64_t samples) { return samples >= 8 && (samples & (samples - 1)) == 0; }

bool last_record_is_transformed(const pulse_sequence& sequence) {
  // Searching from the end finds the last record first, the one run_train transforms.
  for (auto step = sequence.steps.rbegin(); step != sequence.steps.rend(); ++step)
    if (step->what == sequence_step::kind::record) return is_transform_length(step->samples);
  return false;
}

void check_sequence(const pulse_sequence& sequence) {
  bool recorded = false;
  for (const sequence_step& s : sequence.steps) {
    switch (s.what) {
      case sequence_step::kind::pulse:
        // Infinities and NaN are refused here, before the angle reaches the pulse maps.
        require(std::isfinite(s.angle) && std::isfinite(s.phase), "a pulse needs a finite angle and phase");
        require(std::fabs(s.angle) <= largest_pulse_degrees && std::fabs(s.phase) <= largest_pulse_degrees,
                "a pulse's angle and phase lie within 1e6 degrees");
        break;
      case sequence_step::kind::evolve:
        require(s.steps >= 0, "an evolution cannot go back in time");
        break;
      case sequence_step::kind::record:
        require(s.samples >= 1 && s.steps >= 1, "a record needs at least one sample of at least one step");
        // The value -1 stands for a record without a probe.
        require(s.probe >= -1, "a record's probe lies in the record");
        recorded = true;
        break;
    }
  }
  require(recorded, "a sequence needs a record");
}

void run_train(const pulse_sequence& sequence, const model::model_data& model, hierarchy_state& equilibrium,
               hierarchy_state& train_hierarchy, std::int32_t& step_count, evolution::propagator& stepper,
               const std::function<void(const hierarchy_state&)>& last_record_spectrum, sequence_results& out) {
  // Checked here too, because this function can be called without run_sequence. It also guarantees
  // a record, so last_record is a true index after the search.
  check_sequence(sequence);
  std::size_t last_record = 0;
  std::size_t records = 0;
  for (std::size_t i = 0; i < sequence.steps.size(); ++i)
    if (sequence.steps[i].what == sequence_step::kind::record) {
      last_record = i;
      ++records;
    }

  announce(sequence.title);
  train_state train(equilibrium, train_hierarchy);
  // Counts the steps of the train alone, whereas step_count carries on from the relaxation.
  std::int64_t train_steps = 0;
  for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
    const sequence_step& s = sequence.steps[i];
    if (s.what == sequence_step::kind::pulse) {
      train.pulse(model::pulse_maps(model.ops, s.angle, s.phase));
    } else if (s.what == sequence_step::kind::evolve) {
      stepper.advance(train.propagated(), s.steps, step_count);
      train_steps += s.steps;
    } else {
      hierarchy_state& state = train.propagated();
      const bool last = i == last_record;
      hierarchy_state start;
      // Recording advances the state in place, so its starting point is copied beforehand, and
      // only when a caller wants it, as the copy costs a whole hierarchy.
      if (last && last_record_spectrum) {
        start = hierarchy_state(equilibrium.n_regular());
        for (std::int32_t e = 0; e <= equilibrium.n_regular(); ++e) start.slot(e) = state.slot(e);
      }
      // Numbers follow the records already in out: three records starting from an empty list go to
      // record_1.dat, record_2.dat and FID.dat.
      const std::string number = std::to_string(out.records.size() + 1);
      const std::string name = last ? "FID.dat" : "record_" + number + ".dat";
      if (records > 1) text_record(console_unit, "  record " + number + " (" + name + ")");
      textout::array<double> signal(2 * static_cast<std::uint64_t>(s.samples));
      record_result r = record_run(s, state, step_count, stepper, model.params.ST,
                                   last ? last_record_unit : earlier_record_unit, name, signal);
      // Taken before the record's own steps are added, so it marks where the record begins.
      r.start_step = train_steps;
      train_steps += static_cast<std::int64_t>(s.samples) * s.steps;
      if (last) {
        out.run.sample_interval = r.sample_interval;
        // The signal has to be copied before spectrum_run, which transforms it in place.
        out.run.fid_signal.assign(signal.data(), signal.data() + 2 * static_cast<std::size_t>(s.samples));
        if (is_transform_length(s.samples)) {
          spectrum_run(signal, s.samples, s.steps, model.params, out.run);
        } else {
          text_record(console_unit, "  fft_FID.dat is not written: the record's " +
                                        std::to_string(s.samples) +
                                        " samples are not a power of two of at least 8");
        }
        // Called for any length, also when fft_FID.dat is not written.
        if (last_record_spectrum) last_record_spectrum(start);
      }
      out.records.push_back(std::move(r));
    }
  }
}

void equilibrate_hierarchy(equilibrated_run& r, std::int32_t n_regular, double ST, const run_lengths& lengths,
                           const std::function<evolution::propagator&()>& make_stepper,
                           const std::function<void(hierarchy_state&)>& equilibrium) {
  r.states = allocate_states(n_regular);
  hierarchy_state& relax_state = r.states.relax_state;

  // Before the first parallel region, with the states allocated: a run goes
  // on with the threads it can have, down to one.
  evolution::limit_team_to_creatable_threads();

  // Only a pointer is kept; whoever made_stepper draws on must keep the propagator alive as long
  // as r is used.
  r.stepper = &make_stepper();
  r.results.elements = n_regular + 1;
  // A supplied equilibrium replaces the time stepping: no relaxation samples are taken, and the
  // last sample and the equilibrium are the same rho.
  if (equilibrium) {
    equilibrium(relax_state);
    r.results.rho_equilibrium = r.results.rho_last_sample = relax_state.slot(0);
    equilibrium_report(relax_state);
  } else {
    relaxation_run(relax_state, r.step_count, *r.stepper, ST, lengths, &r.results);
  }
}

std::unique_ptr<equilibrated_run> equilibrate(std::string_view engine, const model::fixed_parameters& fixed,
                                              const run_lengths& lengths, const sequence_strategies& strategies) {
  auto r = std::make_unique<equilibrated_run>();
  r->model = set_up(fixed);
  const run_model& m = *r->model;
  const evolution::hierarchy_system system = m.system();
  equilibrate_hierarchy(
      *r, m.table.n_regular, m.model.params.ST, lengths,
      [&]() -> evolution::propagator& {
        // A supplied propagator takes precedence, and the engine name is then not looked up. A
        // named engine is owned by r, which keeps the returned reference valid.
        if (strategies.stepper) return strategies.stepper(system);
        r->named = fastengine::engine(engine).make(system);
        return *r->named;
      },
      strategies.equilibrium ? std::function<void(hierarchy_state&)>(
                                   [&](hierarchy_state& state) { strategies.equilibrium(m, state); })
                             : nullptr);
  if (strategies.after_equilibrium) strategies.after_equilibrium(m, r->states.relax_state);
  return r;
}

sequence_results run_sequence(const pulse_sequence& sequence, std::string_view engine,
                              const model::fixed_parameters& fixed, const run_lengths& lengths,
                              const sequence_strategies& strategies) {
  // Checked before the costly equilibration, so a bad sequence fails before anything is computed
  // or written.
  check_sequence(sequence);
  const std::unique_ptr<equilibrated_run> r = equilibrate(engine, fixed, lengths, strategies);
  sequence_results out;
  // Moves the relaxation's results out, and run_train adds the decay to them; the states and the
  // propagator stay in r.
  out.run = std::move(r->results);
  const run_model& m = *r->model;
  // Without a strategy an empty function is passed, which run_train tests to skip the copy of the
  // starting state.
  run_train(sequence, m.model, r->states.relax_state, r->states.fid_state, r->step_count, *r->stepper,
            strategies.last_record_spectrum
                ? std::function<void(const hierarchy_state&)>(
                      [&](const hierarchy_state& start) { strategies.last_record_spectrum(m, start); })
                : nullptr,
            out);
  return out;
}

}  // namespace driver
