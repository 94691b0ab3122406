// The study file: the points it defines and their order, ranges, defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "study/study_file.hpp"

namespace {

using study::parse_study;

// A grid takes every combination: 2 depths times 3 temperatures give 6 points. The last scanned
// parameter runs fastest, so point 4 = 1 * 3 + 1 has the second nmax, 5, and the second beta_hbar,
// 1.0.
TEST(StudyFile, GridVariesTheFirstScannedParameterSlowest) {
  const auto s = parse_study(
      "[parameters]\nJmax = 2\n[scan]\ncombine = \"grid\"\nnmax = [3, 5]\nbeta_hbar = [0.5, 1.0, 2.0]\n",
      "grid.toml");
  ASSERT_EQ(s.points.size(), 6u);
  const int expected_nmax[] = {3, 3, 3, 5, 5, 5};
  const double expected_beta[] = {0.5, 1.0, 2.0, 0.5, 1.0, 2.0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s.points[i].number, static_cast<int>(i));
    EXPECT_EQ(s.points[i].parameters.nmax, expected_nmax[i]);
    EXPECT_EQ(s.points[i].parameters.beta_hbar, expected_beta[i]);
    EXPECT_EQ(s.points[i].parameters.gamma, 0.1);  // not scanned: the program's value
  }
  ASSERT_EQ(s.axes.size(), 2u);
  EXPECT_EQ(s.axes[0].name, "nmax");  // file order, not alphabetical
}

// Values are paired by position, so two lists of two give two points where a grid would give four.
TEST(StudyFile, ZipTakesTheListsSideBySide) {
  const auto s = parse_study("[scan]\ncombine = \"zip\"\ngamma = [0.1, 0.2]\nbeta_hbar = [1, 2]\n", "zip.toml");
  ASSERT_EQ(s.points.size(), 2u);
  EXPECT_EQ(s.points[1].parameters.gamma, 0.2);
  // The list holds the TOML integers 1 and 2; a real parameter accepts them and stores 2.0.
  EXPECT_EQ(s.points[1].parameters.beta_hbar, 2.0);
}

TEST(StudyFile, RangesKeepTheirEndPointsExactly) {
  const auto s = parse_study(
      "[scan]\ncombine = \"zip\"\n"
      "gamma = { start = 0.05, stop = 0.2, count = 4, spacing = \"log\" }\n"
      "beta_hbar = { start = 0.5, stop = 2.0, count = 4 }\n",
      "range.toml");
  ASSERT_EQ(s.points.size(), 4u);
  // The end points are compared exactly, since a stop value reached by repeated steps or through a
  // logarithm could be off in its last digits.
  EXPECT_EQ(s.points[0].parameters.gamma, 0.05);
  EXPECT_EQ(s.points[3].parameters.gamma, 0.2);
  // Log spacing multiplies by a constant factor: 0.2 / 0.05 = 4 over three intervals is the cube
  // root of 4 for each, so the second value is about 0.0794. It is computed, hence the comparison
  // within rounding.
  EXPECT_DOUBLE_EQ(s.points[1].parameters.gamma, 0.05 * std::cbrt(4.0));
  // Without a spacing key the range is linear: (2.0 - 0.5) / 3 = 0.5, which gives 0.5, 1.0, 1.5,
  // 2.0.
  EXPECT_EQ(s.points[1].parameters.beta_hbar, 1.0);
  EXPECT_EQ(s.points[3].parameters.beta_hbar, 2.0);
}

// One value leaves no interval to divide, so it must be both ends at once; a range with count 1
// whose start and stop differ is an error rather than a silent choice of one of them. A single
// scanned parameter also needs no combine key.
TEST(StudyFile, ARangeOfOneValueIsItsStartAndStop) {
  const auto s = parse_study("[scan]\ngamma = { start = 0.25, stop = 0.25, count = 1 }\n", "one.toml");
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0].parameters.gamma, 0.25);
  EXPECT_THROW(parse_study("[scan]\ngamma = { start = 0.25, stop = 0.5, count = 1 }\n", "two.toml"),
               study::study_error);
}

// Every parameter of the table is read from [parameters], written to
// parameters.toml and read back to the same value.
TEST(StudyFile, EveryParameterOfTheTableReadsBack) {
  // nmax is left out here because it is scanned below, and a parameter may not be both set and
  // scanned. 0.375 is 3/8, exact in binary, so its text is the same after reading and writing.
  std::string file = "[parameters]\n";
  for (const study::model_parameter& p : study::model_parameter_table())
    if (p.name != "nmax") file += std::string(p.name) + (p.is_integer() ? " = 2\n" : " = 0.375\n");
  const auto s = parse_study(file + "[scan]\nnmax = [6]\n", "all.toml");
  const std::string text = study::parameters_toml(s.points[0]);
  for (const study::model_parameter& p : study::model_parameter_table()) {
    // The search puts a line break before the name, so a parameter whose name ends like another
    // one cannot match in the middle of a line.
    const std::string line = std::string(p.name) + " = " + (p.name == "nmax" ? "6" : p.is_integer() ? "2" : "0.375") + "\n";
    EXPECT_NE(text.find("\n" + line), std::string::npos) << line << text;
  }
}

// The expected values come from default-constructed structs instead of literals, so the test
// follows a change of the program's defaults.
TEST(StudyFile, OmittedValuesKeepTheProgramsOnes) {
  const auto s = parse_study("[scan]\nnmax = [15]\n", "one.toml");
  ASSERT_EQ(s.points.size(), 1u);
  const model::fixed_parameters program;
  const driver::run_lengths lengths;
  const auto& p = s.points[0].parameters;
  EXPECT_EQ(p.omega_0, program.omega_0);
  EXPECT_EQ(p.gamma, program.gamma);
  EXPECT_EQ(p.beta_hbar, program.beta_hbar);
  EXPECT_EQ(p.ST, program.ST);
  EXPECT_EQ(p.Jmax, program.Jmax);
  EXPECT_EQ(s.points[0].lengths.relaxation_samples, lengths.relaxation_samples);
  EXPECT_EQ(s.points[0].lengths.fid_points, lengths.fid_points);
}

// 0.30000000000000004 is the double next above 0.3: written with fewer digits it would read back
// as another number. beta_hbar, set nowhere in the study, is written too, which makes the file
// complete without the defaults.
TEST(StudyFile, ParametersFileReadsBackAsTheSamePoint) {
  const auto s = parse_study("[parameters]\nST = 0.005\n[scan]\ngamma = [0.1, 0.30000000000000004]\n", "p.toml");
  const std::string text = study::parameters_toml(s.points[1]);
  EXPECT_NE(text.find("gamma = 0.30000000000000004\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ST = 0.005\n"), std::string::npos) << text;
  EXPECT_NE(text.find("beta_hbar = 3.0\n"), std::string::npos) << text;
  // The parameters file is itself a study file of one point with these values.
  // (nmax, set there, is scanned instead: a parameter is set or scanned, not both.)
  std::string without_nmax = text;
  // The erased line is 10 characters long with its line break. If it were not there, find would
  // return npos and erase would throw, so a change of the format cannot pass unnoticed.
  without_nmax.erase(without_nmax.find("nmax = 15\n"), 10);
  const auto again = parse_study(without_nmax + "[scan]\nnmax = [15]\n", "again.toml");
  EXPECT_EQ(again.points[0].parameters.gamma, 0.30000000000000004);
  EXPECT_EQ(again.points[0].parameters.ST, 0.005);
}

// Without [scan] a study is one point of the parameters as given; so a
// point's parameters.toml is itself a study file of that one point.
TEST(StudyFile, AFileWithoutAScanIsOnePoint) {
  const auto s = parse_study("[parameters]\nnmax = 6\ngamma = 0.2\n[run]\nfid_points = 64\n", "one.toml");
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_TRUE(s.axes.empty());
  EXPECT_TRUE(s.points[0].scanned.empty());
  EXPECT_EQ(s.points[0].parameters.nmax, 6);
  EXPECT_EQ(s.points[0].parameters.gamma, 0.2);
  EXPECT_EQ(s.points[0].lengths.fid_points, 64);

  const auto scanned = parse_study("[parameters]\nST = 0.005\n[scan]\ngamma = [0.1, 0.30000000000000004]\n", "p.toml");
  const std::string text = study::parameters_toml(scanned.points[1]);
  const auto again = parse_study(text, "parameters.toml");
  ASSERT_EQ(again.points.size(), 1u);
  const std::string written = study::parameters_toml(again.points[0]);
  EXPECT_EQ(written.substr(written.find('\n')), text.substr(text.find('\n')));
  // An empty [scan] is still refused: it names a scan and gives none.
  EXPECT_THROW(parse_study("[scan]\ncombine = \"zip\"\n", "empty.toml"), study::study_error);
}

// Counts read "1 point", "2 points"; complex numbers "a + b i" or
// "a - b i", never with "-0" or "+ -".
TEST(StudyText, CountsAndComplexNumbers) {
  EXPECT_EQ(study::count_of(1, "point"), "1 point");
  EXPECT_EQ(study::count_of(0, "point"), "0 points");
  EXPECT_EQ(study::count_of(3, "term"), "3 terms");
  EXPECT_EQ(study::count_of(1, "frequency", "frequencies"), "1 frequency");
  EXPECT_EQ(study::count_of(2, "frequency", "frequencies"), "2 frequencies");
  struct complex_case {
    double re, im;
    std::string text;
  };
  const complex_case cases[] = {
      {-0.0, -0.0063, "0 - 0.0063 i"}, {1.5, 0.0, "1.5 + 0 i"},   {-2.0, 0.25, "-2 + 0.25 i"},
      {0.0, -0.0, "0 + 0 i"},          {-0.0, 0.0, "0 + 0 i"},    {0.1, -1e-300, "0.1 - 1e-300 i"},
      {-3.0, -4.0, "-3 - 4 i"},
  };
  for (const complex_case& c : cases) EXPECT_EQ(study::complex_text({c.re, c.im}), c.text) << c.re << " " << c.im;

  const auto s = parse_study(
      "[run]\nrelaxation_samples = 1\nsteps_per_relaxation_sample = 1\nfid_points = 8\nsteps_per_fid_point = 1\n",
      "short.toml");
  EXPECT_EQ(study::run_description(s), "1 relaxation sample of 1 step, 8 decay points of 1 step");
}

}  // namespace

namespace {

// The [sequence] table: without it every point runs the program's sequence
// of its own run lengths; a preset with a scanned variable gives each point
// its train and its refocusing instant.
TEST(StudyFileSequence, PointsRunTheirSequences) {
  // The file has no [sequence] table, so the run lengths must arrive in the train: fid_points as
  // the 64 samples of its second step, steps_per_fid_point as that step's 20 steps.
  const auto plain = study::parse_study("[run]\nfid_points = 64\nsteps_per_fid_point = 20\n[scan]\nnmax = [3]\n",
                                        "plain.toml");
  const auto& fid = plain.points[0].sequence;
  EXPECT_TRUE(fid.program);
  ASSERT_EQ(fid.train.steps.size(), 2u);
  EXPECT_EQ(fid.train.steps[1].samples, 64);
  EXPECT_EQ(fid.train.steps[1].steps, 20);

  // Times in the file become whole time steps of 0.01: tau 0.4 is 40 steps, every 0.25 is 25, and
  // the record of 2.0 is 200 steps, or 8 samples.
  const auto s = study::parse_study(
      "[sequence]\npreset = \"cpmg\"\ntau = 0.4\nrecord = 2.0\nevery = 0.25\n[scan]\npulses = [1, 3]\n", "cpmg.toml");
  ASSERT_EQ(s.points.size(), 2u);
  for (const auto& [index, pulses] : {std::pair{0, 1}, {1, 3}}) {
    const study::point_sequence& q = s.points[index].sequence;
    EXPECT_FALSE(q.program);
    EXPECT_EQ(q.name, "cpmg");
    EXPECT_EQ(q.pulses, pulses);
    // The refocusing instant moves with the scanned pulse count: 3 pulses give 40 * 3 = 120 steps,
    // and the record's 200 bring the total to 320.
    EXPECT_EQ(q.echo_steps, 40 * pulses);
    EXPECT_EQ(q.steps, 40 * pulses + 200);
    const driver::pulse_sequence expected =
        driver::preset_sequence("cpmg", {.tau = 40, .pulses = pulses, .samples = 8, .every = 25});
    // The sizes must agree before the loop indexes both trains with the same i.
    ASSERT_EQ(q.train.steps.size(), expected.steps.size());
    for (std::size_t i = 0; i < expected.steps.size(); ++i) {
      EXPECT_EQ(q.train.steps[i].what, expected.steps[i].what);
      EXPECT_EQ(q.train.steps[i].steps, expected.steps[i].steps);
      EXPECT_EQ(q.train.steps[i].samples, expected.steps[i].samples);
      EXPECT_EQ(q.train.steps[i].phase, expected.steps[i].phase);
    }
    EXPECT_TRUE(q.transformed());
  }
  // The point's file gives tau as a time again, not in steps, and the scanned pulses as the single
  // value of this point.
  EXPECT_NE(study::parameters_toml(s.points[1]).find("\n[sequence]\npreset = \"cpmg\"\ntau = 0.4\npulses = 3\n"),
            std::string::npos);
  // Hahn echo: the record lasts 2 tau by default.
  const auto e = study::parse_study("[sequence]\npreset = \"hahn_echo\"\ntau = 3.0\n[scan]\nnmax = [3]\n", "e.toml");
  // The default record of 2 * 3.0 = 6.0 at intervals of 1.0 holds 6 samples; the probe at 300
  // steps lies one tau, 3.0 / 0.01, along.
  EXPECT_EQ(e.points[0].sequence.train.steps.back().samples, 6);  // every 1.0: steps_per_fid_point x ST
  EXPECT_EQ(e.points[0].sequence.train.steps.back().probe, 300);
  EXPECT_FALSE(e.points[0].sequence.transformed());
}

// A point's parameters.toml is a study file of that point again: with its
// sequence, a preset's or an explicit train.
TEST(StudyFileSequence, ParametersFileGivesTheTrainAgain) {
  // The first file names a preset; the second spells out its steps, with a pulse at a phase of its
  // own and an evolution that refers to tau by name.
  const char* files[] = {
      "[sequence]\npreset = \"xy4\"\ntau = 0.5\npulses = 8\nevery = 0.25\n[scan]\nnmax = [3]\n",
      "[sequence]\ntau = 1.5\n[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = \"tau\"\n"
      "[[sequence.steps]]\npulse = { angle = 45.0, phase = 30.0 }\n[[sequence.steps]]\nrecord = { time = 2.0 }\n"
      "[scan]\nnmax = [3]\n",
  };
  for (const char* file : files) {
    const auto s = study::parse_study(file, "f.toml");
    std::string text = study::parameters_toml(s.points[0]);
    // As above, the set nmax has to go before the scan of nmax is appended; this line has 9
    // characters with its line break.
    text.erase(text.find("nmax = 3\n"), 9);
    const auto again = study::parse_study(text + "[scan]\nnmax = [3]\n", "again.toml");
    const driver::pulse_sequence& a = s.points[0].sequence.train;
    const driver::pulse_sequence& b = again.points[0].sequence.train;
    ASSERT_EQ(a.steps.size(), b.steps.size()) << text;
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
      EXPECT_EQ(a.steps[i].what, b.steps[i].what) << text;
      EXPECT_EQ(a.steps[i].angle, b.steps[i].angle) << text;
      EXPECT_EQ(a.steps[i].phase, b.steps[i].phase) << text;
      EXPECT_EQ(a.steps[i].steps, b.steps[i].steps) << text;
      EXPECT_EQ(a.steps[i].samples, b.steps[i].samples) << text;
      EXPECT_EQ(a.steps[i].probe, b.steps[i].probe) << text;
    }
    // Writing the reread point must give the same text, which also covers what the loop does not
    // compare, such as parameters and run lengths.
    EXPECT_EQ(study::parameters_toml(again.points[0]), study::parameters_toml(s.points[0]));
  }
}

// Every row of the presets' table: the study file takes exactly the
// variables the row names, and the point's train has the row's pulses,
// title, echo and record; its last record is transformed by the one rule
// (8 samples: yes, 6: no).
TEST(StudyFileSequence, EveryPresetFollowsItsRowOfTheTable) {
  // Pulses of each train with pulses = 4, counted by hand.
  const std::map<std::string, int> pulses_in_train = {
      {"fid", 1}, {"ramsey", 2}, {"hahn_echo", 2}, {"cpmg", 5}, {"xy4", 5}};
  EXPECT_EQ(driver::preset_table().size(), pulses_in_train.size());
  const auto file = [](const std::string& name, bool tau, std::int64_t pulses, const std::string& record) {
    return "[sequence]\npreset = \"" + name + "\"\n" + (tau ? "tau = 4.0\n" : "") +
           (pulses > 0 ? "pulses = " + std::to_string(pulses) + "\n" : "") + record + "every = 1.0\n[scan]\nnmax = [3]\n";
  };
  const auto pulse_count = [](const driver::pulse_sequence& train) {
    int n = 0;
    for (const driver::sequence_step& step : train.steps) n += step.what == driver::sequence_step::kind::pulse;
    return n;
  };
  for (const driver::sequence_preset& row : driver::preset_table()) {
    const std::string name(row.name);
    ASSERT_EQ(pulses_in_train.count(name), 1u) << name << ": a preset this test does not know";
    const std::int64_t pulses = row.uses_pulses() ? 4 : 0;
    for (const int samples : {8, 6}) {
      const auto s = study::parse_study(
          file(name, row.uses_tau(), pulses, "record = " + std::to_string(samples) + ".0\n"), name + ".toml");
      const study::point_sequence& q = s.points[0].sequence;
      EXPECT_EQ(pulse_count(q.train), pulses_in_train.at(name)) << name;
      EXPECT_EQ(q.train.title, row.title) << name;
      EXPECT_EQ(q.echo_steps >= 0, row.echo) << name;
      EXPECT_EQ(q.train.steps.back().probe >= 0, row.echo) << name;
      EXPECT_EQ(q.train.steps.back().samples, samples) << name;
      EXPECT_EQ(q.transformed(), samples == 8) << name;
    }
    // Without a record: 2 tau where the echo sits in its middle, else the
    // run's decay of 512 samples.
    const auto plain = study::parse_study(file(name, row.uses_tau(), pulses, ""), name + ".toml");
    EXPECT_EQ(plain.points[0].sequence.train.steps.back().samples, row.record_about_echo ? 8 : 512) << name;
    // tau and pulses: refused where the row does not take them, needed where it does.
    EXPECT_THROW(study::parse_study(file(name, !row.uses_tau(), pulses, ""), name + ".toml"), study::study_error)
        << name;
    EXPECT_THROW(study::parse_study(file(name, row.uses_tau(), row.uses_pulses() ? 0 : 4, ""), name + ".toml"),
                 study::study_error)
        << name;
    // A train's pulses are whole cycles of its refocusing phases.
    if (row.uses_pulses() && row.pulse_cycle() > 1) {
      EXPECT_THROW(study::parse_study(file(name, true, row.pulse_cycle() + 1, ""), name + ".toml"), study::study_error)
          << name;
    }
  }
}

// Pulses of an explicit train up to the largest angle and phase, and back
// from parameters.toml; a hair beyond, refused with its key.
TEST(StudyFileSequence, PulseAnglesUpToTheBoundAreRead) {
  const auto train = [](const std::string& pulse) {
    return "[[sequence.steps]]\npulse = " + pulse + "\n[[sequence.steps]]\nrecord = { time = 2.0 }\n[scan]\nnmax = [3]\n";
  };
  const auto s = study::parse_study(train("{ angle = 1e6, phase = -1e6 }"), "bound.toml");
  EXPECT_EQ(s.points[0].sequence.train.steps[0].angle, 1e6);
  EXPECT_EQ(s.points[0].sequence.train.steps[0].phase, -1e6);
  std::string text = study::parameters_toml(s.points[0]);
  text.erase(text.find("nmax = 3\n"), 9);
  const auto again = study::parse_study(text + "[scan]\nnmax = [3]\n", "again.toml");
  EXPECT_EQ(again.points[0].sequence.train.steps[0].phase, -1e6);
  for (const char* pulse : {"{ angle = 1000000.001 }", "{ angle = 90.0, phase = -1000000.001 }"}) {
    try {
      study::parse_study(train(pulse), "beyond.toml");
      ADD_FAILURE() << pulse << " is read";
    } catch (const study::study_error& e) {
      EXPECT_NE(std::string(e.what()).find("beyond.toml:2: key 'sequence.steps[1].pulse."), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("must lie within 1e6 degrees"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
