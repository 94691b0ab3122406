// Pulse sequences on the whole hierarchy: the presets' steps, the train's
// states against the closed form of an uncoupled spin, and what echoes and
// decoupling trains show in fast and slow baths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <complex>
#include <cstring>
#include <cstdlib>
#include <numbers>
#include <string>

#include "driver/sequence.hpp"
#include "tests/driver/dephasing_bath.hpp"
#include "tests/support/console_capture.hpp"
#include "textout/output.hpp"

namespace {

using driver::preset_lengths;
using driver::sequence_step;
using cplx = std::complex<double>;


driver::run_lengths short_relaxation() {
  driver::run_lengths l;
  l.relaxation_samples = 1;
  l.steps_per_relaxation_sample = 1;
  return l;
}

model::fixed_parameters uncoupled() {
  model::fixed_parameters p;
  p.coupling_longitudinal = 0.0;
  p.coupling_transverse = 0.0;
  p.Jmax = 1;
  p.nmax = 2;
  return p;
}

driver::sequence_results run(const driver::pulse_sequence& s, const model::fixed_parameters& p,
                             const driver::run_lengths& lengths = short_relaxation()) {
  test_support::console_capture folder;
  return driver::run_sequence(s, fastengine::program_engine, p, lengths);
}

// ---- the closed form of an uncoupled spin: 2x2 matrices -------------------

using matrix = std::array<cplx, 4>;  // row by row: 11, 12, 21, 22
matrix product(const matrix& a, const matrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}
matrix adjoint(const matrix& a) { return {std::conj(a[0]), std::conj(a[2]), std::conj(a[1]), std::conj(a[3])}; }
matrix conjugated(const matrix& u, const matrix& rho) { return product(product(u, rho), adjoint(u)); }

matrix rotation(double angle, double phase) {
  const double t = angle * std::numbers::pi / 360, f = phase * std::numbers::pi / 180;
  const cplx i(0, 1);
  return {std::cos(t), -i * std::sin(t) * std::exp(-i * f), -i * std::sin(t) * std::exp(i * f), std::cos(t)};
}

// exp(-i H t), H = (omega_0 / 2) sigma_z.
matrix precession(double omega_0, double t) {
  const cplx i(0, 1);
  return {std::exp(-i * omega_0 * t / 2.0), 0.0, 0.0, std::exp(i * omega_0 * t / 2.0)};
}

// rho at the start of the last record of `s`, by the closed form.
matrix closed_form_record_start(const driver::pulse_sequence& s, const matrix& rho0, double omega_0,
                                double ST) {
  matrix rho = rho0;
  for (const sequence_step& step : s.steps) {
    if (step.what == sequence_step::kind::pulse) rho = conjugated(rotation(step.angle, step.phase), rho);
    if (step.what == sequence_step::kind::evolve) rho = conjugated(precession(omega_0, step.steps * ST), rho);
  }
  return rho;
}

const matrix thermal = {0.04742587317756678, 0.0, 0.0, 0.9525741268224333};

// ---- the presets --------------------------------------------------------

TEST(SequencePresets, AreTheirListsOfSteps) {
  const driver::pulse_sequence fid = driver::fid_sequence({});
  ASSERT_EQ(fid.steps.size(), 2u);
  EXPECT_EQ(fid.title, "FID (pi/2 pulse)");
  EXPECT_EQ(fid.steps[1].samples, 512);
  EXPECT_EQ(fid.steps[1].steps, 100);

  const preset_lengths l{.tau = 40, .pulses = 8, .samples = 16, .every = 5};
  struct expected_train {
    const char* name;
    std::vector<std::pair<double, double>> pulses;  // angle, phase in order
    std::int64_t evolved;                           // steps of evolve before the record
    std::int32_t probe;
  };
  const expected_train table[] = {
      {"fid", {{90, 0}}, 0, -1},
      {"ramsey", {{90, 0}, {90, 0}}, 40, -1},
      {"hahn_echo", {{90, 0}, {180, 0}}, 40, 40},
      {"cpmg", {{90, 0}, {180, 90}, {180, 90}, {180, 90}, {180, 90}, {180, 90}, {180, 90}, {180, 90}, {180, 90}}, 320, 0},
      {"xy4", {{90, 0}, {180, 0}, {180, 90}, {180, 0}, {180, 90}, {180, 0}, {180, 90}, {180, 0}, {180, 90}}, 320, 0},
  };
  for (const expected_train& e : table) {
    const driver::pulse_sequence s = driver::preset_sequence(e.name, l);
    std::vector<std::pair<double, double>> pulses;
    std::int64_t evolved = 0;
    for (const sequence_step& step : s.steps) {
      if (step.what == sequence_step::kind::pulse) pulses.emplace_back(step.angle, step.phase);
      if (step.what == sequence_step::kind::evolve) {
        evolved += step.steps;
        if (std::string(e.name) == "cpmg" || std::string(e.name) == "xy4") {
          EXPECT_EQ(step.steps, 20) << e.name;
        }
      }
    }
    EXPECT_EQ(pulses, e.pulses) << e.name;
    EXPECT_EQ(evolved, e.evolved) << e.name;
    ASSERT_EQ(s.steps.back().what, sequence_step::kind::record) << e.name;
    EXPECT_EQ(s.steps.back().samples, 16) << e.name;
    EXPECT_EQ(s.steps.back().steps, 5) << e.name;
    EXPECT_EQ(s.steps.back().probe, e.probe) << e.name;
  }
  EXPECT_EQ(driver::echo_steps("hahn_echo", l), 80);
  EXPECT_EQ(driver::echo_steps("cpmg", l), 320);
  EXPECT_EQ(driver::echo_steps("ramsey", l), -1);
  // The program's sequence is the preset fid of its run lengths.
  const driver::pulse_sequence p = driver::preset_sequence("fid", {.samples = 512, .every = 100});
  EXPECT_EQ(p.title, fid.title);
  EXPECT_EQ(p.steps[1].samples, fid.steps[1].samples);
}

TEST(SequencePresets, RefuseWhatTheyCannotRun) {
  const std::pair<const char*, preset_lengths> bad[] = {
      {"spin_lock", {.tau = 2, .samples = 8, .every = 1}},
      {"cpmg", {.tau = 2, .pulses = 0, .samples = 8, .every = 1}},
      {"xy4", {.tau = 2, .pulses = 6, .samples = 8, .every = 1}},
      {"cpmg", {.tau = 3, .pulses = 2, .samples = 8, .every = 1}},
      {"hahn_echo", {.tau = -1, .samples = 8, .every = 1}},
      {"ramsey", {.tau = 2, .samples = 0, .every = 1}},
  };
  for (const auto& [name, lengths] : bad)
    EXPECT_THROW(driver::preset_sequence(name, lengths), std::invalid_argument) << name;
  EXPECT_THROW(driver::check_sequence({"no record", {sequence_step::pulse(90, 0), sequence_step::evolve(5)}}),
               std::invalid_argument);
  EXPECT_THROW(driver::check_sequence({"nan", {sequence_step::pulse(NAN, 0), sequence_step::record(8, 1)}}),
               std::invalid_argument);
}

// A pulse turns by its angle modulo 360, which an angle or phase beyond 1e6
// degrees holds to too few digits: refused, up to the bound itself.
TEST(SequencePresets, PulseAnglesAndPhasesLieWithinTheBound) {
  const double beyond = std::nextafter(driver::largest_pulse_degrees, 2e6);
  struct pulse_case {
    double angle, phase;
    bool accepted;
  };
  const pulse_case cases[] = {
      {1e6, -1e6, true}, {-1e6, 1e6, true}, {1e300, 0, false}, {90, 1e300, false},
      {beyond, 0, false}, {90, -beyond, false}, {-beyond, 0, false},
  };
  for (const pulse_case& c : cases) {
    const driver::pulse_sequence s{"pulse", {sequence_step::pulse(c.angle, c.phase), sequence_step::record(8, 1)}};
    if (c.accepted)
      EXPECT_NO_THROW(driver::check_sequence(s)) << c.angle << " " << c.phase;
    else
      EXPECT_THROW(driver::check_sequence(s), std::invalid_argument) << c.angle << " " << c.phase;
  }
}

// ---- an uncoupled spin: precession and ideal pulses ------------------------

// Every preset brings rho to the closed form's value at its record's start
// (the fixed step's phase error over a few thousand steps: 1e-8), and the
// samples follow the free precession from there.
TEST(SequenceRun, UncoupledSpinFollowsTheClosedForm) {
  const model::fixed_parameters p = uncoupled();
  const preset_lengths l{.tau = 730, .pulses = 4, .samples = 8, .every = 50};
  for (const std::string& name : driver::preset_names()) {
    const driver::pulse_sequence s = driver::preset_sequence(name, l);
    const driver::sequence_results r = run(s, p);
    ASSERT_EQ(r.records.size(), 1u);
    const matrix expected = closed_form_record_start(s, thermal, p.omega_0, p.ST);
    const driver::record_result& rec = r.records[0];
    for (int k = 0; k < 4; ++k) EXPECT_LE(std::abs(rec.rho_start[k] - expected[k]), 1e-8) << name << " " << k;
    for (std::size_t m = 0; m < rec.rho.size(); ++m) {
      const matrix later = conjugated(precession(p.omega_0, (m + 1) * l.every * p.ST), expected);
      EXPECT_LE(std::abs(rec.rho[m][1] - later[1]), 1e-8) << name << " sample " << m;
      EXPECT_EQ(r.run.fid_signal[2 * m], rec.rho[m][1].real());
    }
  }
}

// The Hahn echo refocuses the precession completely: at the echo rho12 is
// the conjugate of its value right after the pi/2 pulse, and its magnitude
// is that of the start of the decay to the fixed step's amplitude error.
TEST(SequenceRun, UncoupledEchoRefocusesCompletely) {
  const model::fixed_parameters p = uncoupled();
  const driver::sequence_results fid = run(driver::preset_sequence("fid", {.samples = 8, .every = 10}), p);
  const cplx start = fid.records[0].rho_start[1];
  for (const std::int32_t tau : {500, 1234, 2000}) {
    const driver::sequence_results echo =
        run(driver::preset_sequence("hahn_echo", {.tau = tau, .samples = 2 * tau / 100, .every = 100}), p);
    const driver::record_result& rec = echo.records[0];
    ASSERT_TRUE(rec.has_probe) << tau;
    EXPECT_NEAR(std::abs(rec.rho_probe[1]), std::abs(start), 1e-10) << tau;
    EXPECT_LE(std::abs(rec.rho_probe[1] - std::conj(start)), 1e-10) << tau;
    // Away from the echo the coherence has precessed on.
    EXPECT_GT(std::abs(rec.rho_start[1] - std::conj(start)), 1e-3) << tau;
  }
}

// ---- files and records ---------------------------------------------------

int lines_of(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The last record goes to FID.dat, earlier ones to record_K.dat in the same
// layout; the transform only of a power-of-two record, else the console says
// why there is none.
TEST(SequenceRun, RecordsGoToTheirFilesInOrder) {
  model::fixed_parameters p;
  p.Jmax = 1;
  p.nmax = 3;
  const driver::pulse_sequence s{
      "two records",
      {sequence_step::pulse(90, 0), sequence_step::record(4, 25), sequence_step::evolve(30),
       sequence_step::pulse(180, 90), sequence_step::record(3, 10), sequence_step::record(12, 10)}};
  test_support::console_capture folder;
  const driver::sequence_results r = driver::run_sequence(s, fastengine::program_engine, p, short_relaxation());
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(lines_of(folder.file("record_1.dat")), 4);
  EXPECT_EQ(lines_of(folder.file("record_2.dat")), 3);
  EXPECT_EQ(lines_of(folder.file("FID.dat")), 12);
  EXPECT_FALSE(folder.exists("fft_FID.dat"));
  EXPECT_TRUE(r.run.spectrum.empty());
  const std::string console = folder.console();
  EXPECT_NE(console.find("  two records calculation started\r\n"), std::string::npos);
  EXPECT_NE(console.find("  record 2 (record_2.dat)\r\n"), std::string::npos);
  EXPECT_NE(console.find("fft_FID.dat is not written: the record's 12 samples are not a power of two"),
            std::string::npos);
  // The time column counts from each record's start; the records follow each
  // other in the train.
  EXPECT_EQ(folder.file("record_1.dat").substr(0, 9), "      0.2");
  EXPECT_EQ(folder.file("record_2.dat").substr(0, 9), "      0.1");
  EXPECT_EQ(folder.file("FID.dat").substr(35 * 11, 9), "      1.2");
  EXPECT_EQ(r.records[1].start_step, 4 * 25 + 30);
  EXPECT_EQ(r.records[2].start_step, 4 * 25 + 30 + 3 * 10);
  EXPECT_EQ(r.records[2].rho_start, r.records[1].rho.back());
  EXPECT_EQ(r.run.fid_signal.size(), 24u);
}

// A train may start without a pulse: it evolves a copy of the equilibrium,
// which the relaxation's state keeps (an uncoupled spin's thermal state stays
// exactly as it is).
TEST(SequenceRun, ATrainWithoutAPulseEvolvesTheEquilibrium) {
  const driver::pulse_sequence s{"free", {sequence_step::evolve(25), sequence_step::record(8, 5, 3)}};
  const driver::sequence_results r = run(s, uncoupled());
  const driver::record_result& rec = r.records[0];
  EXPECT_EQ(rec.rho_start, r.run.rho_equilibrium);
  EXPECT_EQ(rec.rho_start[0], cplx(thermal[0]));
  EXPECT_EQ(rec.rho_start[3], cplx(thermal[3]));
  for (const auto& rho : rec.rho) EXPECT_EQ(rho, rec.rho_start);
  EXPECT_EQ(rec.rho_probe, rec.rho_start);
}

// Keeping rho at a probe inside a sample interval splits the steps there
// and changes no bit of the samples.
TEST(SequenceRun, AProbeChangesNoSample) {
  model::fixed_parameters p;
  p.Jmax = 1;
  p.nmax = 4;
  std::vector<driver::sequence_results> runs;
  for (const std::int32_t probe : {-1, 37, 40}) {
    const driver::pulse_sequence s{"probe", {sequence_step::pulse(90, 0), sequence_step::evolve(40),
                                             sequence_step::pulse(180, 0), sequence_step::record(8, 10, probe)}};
    runs.push_back(run(s, p));
  }
  for (const auto& r : runs) {
    ASSERT_EQ(r.records[0].rho.size(), 8u);
    EXPECT_EQ(std::memcmp(r.records[0].rho.data(), runs[0].records[0].rho.data(), 8 * sizeof(model::liouville_vector)), 0);
    EXPECT_EQ(r.run.spectrum, runs[0].run.spectrum);
  }
  EXPECT_FALSE(runs[0].records[0].has_probe);
  ASSERT_TRUE(runs[2].records[0].has_probe);
  EXPECT_EQ(runs[2].records[0].rho_probe, runs[2].records[0].rho[3]);
  EXPECT_TRUE(runs[1].records[0].has_probe);
  EXPECT_NE(runs[1].records[0].rho_probe, runs[1].records[0].rho[3]);
}

// ---- a bath with memory ----------------------------------------------------

// Pure dephasing in a fast bath (gamma = 5) and a slow one (gamma = 0.02).
using test_driver::dephasing;

driver::run_lengths equilibration() {
  driver::run_lengths l;
  l.relaxation_samples = 2;
  l.steps_per_relaxation_sample = 2000;
  return l;
}

// |rho12| of the free decay at 2 tau and of the echo at 2 tau.
struct decay_pair {
  double fid, echo;
};
decay_pair fid_and_echo(const model::fixed_parameters& p, std::int32_t tau) {
  const driver::sequence_results f =
      run(driver::preset_sequence("fid", {.samples = 2 * tau / 10, .every = 10}), p, equilibration());
  const driver::sequence_results e =
      run(driver::preset_sequence("hahn_echo", {.tau = tau, .samples = tau / 10, .every = 10}), p,
          equilibration());
  EXPECT_TRUE(e.records[0].has_probe);
  return {std::abs(f.records[0].rho.back()[1]), std::abs(e.records[0].rho_probe[1])};
}

// The decay rates of the free decay and of the echo, between echo times 4
// and 10: equal in a fast bath (the pi pulse has nothing to refocus), the
// echo's far smaller in a slow one (it refocuses the quasi-static
// fluctuations that dephase the free decay).
TEST(SequenceBath, EchoDecaysAsTheFreeDecayInAFastBathAndSlowerInASlowOne) {
  const auto rates = [](double gamma) {
    const model::fixed_parameters p = dephasing(gamma);
    const decay_pair early = fid_and_echo(p, 200), late = fid_and_echo(p, 500);
    return std::pair{std::log(early.fid / late.fid) / 6.0, std::log(early.echo / late.echo) / 6.0};
  };
  const auto [fast_fid, fast_echo] = rates(5.0);
  EXPECT_GT(fast_fid, 0.1);
  EXPECT_NEAR(fast_echo / fast_fid, 1.0, 0.02) << fast_fid << " " << fast_echo;
  const auto [slow_fid, slow_echo] = rates(0.02);
  EXPECT_GT(slow_fid, 0.01);
  EXPECT_LT(slow_echo, 0.1 * slow_fid) << slow_fid << " " << slow_echo;
}

// Over a fixed train length in a slow bath, more refocusing pulses keep more
// coherence; under pure dephasing ideal pi pulses about x and about y act
// alike, so XY-4 gives CPMG's coherence.
TEST(SequenceBath, DecouplingTrainsKeepMoreCoherenceWithMorePulses) {
  const model::fixed_parameters p = dephasing(0.02);
  const std::int32_t length = 1600;  // steps of the train: 16 time units
  double previous = 0, one_pulse = 0;
  for (const std::int32_t pulses : {1, 4, 8}) {
    const preset_lengths l{.tau = length / pulses, .pulses = pulses, .samples = 8, .every = 10};
    const driver::sequence_results c = run(driver::preset_sequence("cpmg", l), p, equilibration());
    const double kept = std::abs(c.records[0].rho_start[1]);
    EXPECT_GT(kept, previous) << pulses;
    previous = kept;
    if (pulses == 1) one_pulse = kept;
    if (pulses % 4 == 0) {
      const driver::sequence_results x = run(driver::preset_sequence("xy4", l), p, equilibration());
      EXPECT_NEAR(std::abs(x.records[0].rho_start[1]), kept, 1e-12) << pulses;
    }
  }
  // A train of one pulse is the Hahn echo of the same length (its pi pulse
  // about y instead of x), which beats the free decay.
  const decay_pair single = fid_and_echo(p, length / 2);
  EXPECT_NEAR(one_pulse, single.echo, 1e-12);
  EXPECT_LT(single.fid, 0.9 * single.echo);
}

}  // namespace
