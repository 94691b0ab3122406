// Points of studies with [system]: each point's description with its
// scanned values in place (both entries of a scanned Hamiltonian entry, the
// temperature converted), the names of the levels, the files and result of
// a record, and the estimates that plan reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evolution/nlevel_state.hpp"
#include "fastengine/nlevel_equations.hpp"
#include "hierarchy/general_hierarchy.hpp"
#include "model/units.hpp"
#include "study/memory_estimate.hpp"
#include "study/nlevel_point.hpp"
#include "study/study_file.hpp"

namespace {

const std::string dimer = R"([system]
units = "cm-1"
hamiltonian = [[12410, -87.7], [-87.7, 12530]]
initial = { site = 1 }
[[bath]]
type = "drude"
coupling = "each site"
lambda = 35
tau_c = 50
terms = 1
decomposition = "pade"
[parameters]
nmax = 3
ST = 0.5
[run]
fid_points = 4
steps_per_fid_point = 2
[scan]
temperature = [77.0, 300.0]
"hamiltonian[1][2]" = [-50.0, -100.0]
)";

TEST(NlevelPoint, ScannedValuesArePutInPlace) {
  const study::study_definition s = study::parse_study(dimer, "dimer.toml");
  ASSERT_EQ(s.points.size(), 4u);
  const double temperatures[] = {77.0, 77.0, 300.0, 300.0};
  const double couplings[] = {-50.0, -100.0, -50.0, -100.0};
  for (std::size_t n = 0; n < 4; ++n) {
    const study::system_description& d = *s.points[n].system;
    const double J = model::energy_to_internal(model::unit_system::wavenumber, couplings[n]);
    // Both entries: H stays Hermitian.
    EXPECT_EQ(d.system.hamiltonian(0, 1), model::complex(J, 0.0)) << "point " << n;
    EXPECT_EQ(d.system.hamiltonian(1, 0), model::complex(J, 0.0)) << "point " << n;
    EXPECT_EQ(d.system.hamiltonian(0, 0).real(), model::energy_to_internal(model::unit_system::wavenumber, 12410.0));
    EXPECT_EQ(d.beta_hbar, model::temperature_to_beta_hbar(model::unit_system::wavenumber, temperatures[n]));
    ASSERT_EQ(d.system.baths.size(), 2u);  // one per site
  }
  // The points differ in their parameters.toml, which carries their tables.
  EXPECT_NE(s.points[0].system_tables, s.points[1].system_tables);
  EXPECT_NE(study::parameters_toml(s.points[0]).find("temperature = 77.0"), std::string::npos);
}

TEST(NlevelPoint, EstimatesAreThoseOfItsParts) {
  const study::study_definition s = study::parse_study(dimer, "dimer.toml");
  const study::point& p = s.points.front();
  // Two baths of 1 + 1 Pade terms each at depth 3: C(2 + 4, 4) elements.
  const std::int64_t elements = hierarchy::general_hierarchy_size(4, 3);
  EXPECT_EQ(elements, 15);
  EXPECT_EQ(study::elements_of(p), elements);
  // At least the state and the fast propagator's buffers.
  EXPECT_GE(study::memory_of(p),
            evolution::nlevel_state_bytes(2, static_cast<std::int32_t>(elements - 1)) +
                static_cast<std::uint64_t>(fastengine::nlevel_propagator_bytes(2, elements)));
  EXPECT_GT(study::nlevel_estimated_seconds(p), 0.0);
  // No relaxation from a given initial state: the record's steps alone.
  EXPECT_EQ(study::steps_of(p), 8);
  EXPECT_EQ(study::relaxation_steps_of(p), 0);
}

TEST(NlevelPoint, LevelNames) {
  EXPECT_EQ(study::level_names(2, false), (std::vector<std::string>{"11", "22"}));
  EXPECT_EQ(study::level_names(3, true), (std::vector<std::string>{"00", "11", "22"}));
  const std::vector<std::string> ten = study::level_names(10, false);
  EXPECT_EQ(ten.front(), "1_1");
  EXPECT_EQ(ten.back(), "10_10");
  EXPECT_EQ(study::level_names(10, true).back(), "99");  // levels 0 .. 9
}

TEST(NlevelPoint, FilesAndResultOfARecord) {
  const study::study_definition s = study::parse_study(dimer, "dimer.toml");
  const study::point& p = s.points.front();
  study::point_results r;
  r.run.elements = 15;
  r.nlevel_interval = 1.0;
  model::square_matrix rho(2);
  rho(0, 0) = 1.0;
  r.nlevel_record.push_back(rho);
  rho(0, 0) = 0.75;
  rho(1, 1) = 0.25 + 0x1p-30;  // a trace of 1 + 2^-30, exactly
  rho(0, 1) = {0.1, -0.2};
  rho(1, 0) = {0.1, 0.2};
  r.nlevel_record.push_back(rho);
  EXPECT_EQ(study::nlevel_populations_file(p, r), "# t (fs)  rho11  rho22\n0 1 0\n1 0.75 0.2500000009313226\n");
  EXPECT_EQ(study::nlevel_density_file(p, r),
            "# t (fs)  Re_rho11  Im_rho11  Re_rho12  Im_rho12  Re_rho21  Im_rho21  Re_rho22  Im_rho22\n"
            "0 1 0 0 0 0 0 0 0\n1 0.75 0 0.1 -0.2 0.1 0.2 0.2500000009313226 0\n");
  const std::string result = study::nlevel_result_toml(p, r, 0.5);
  EXPECT_NE(result.find("rho_11 = 0.75\nrho_22 = 0.2500000009313226\n"), std::string::npos) << result;
  EXPECT_NE(result.find("trace_drift = 9.313225746154785e-10\n"), std::string::npos) << result;
  EXPECT_NE(result.find("elements = 15\nwall_seconds = 0.5\n"), std::string::npos) << result;
  EXPECT_EQ(result.find("warnings"), std::string::npos) << result;
  EXPECT_TRUE(study::nlevel_warnings(p, r).empty());
  // A population below -1e-6 (with a coherence that makes an eigenvalue
  // lower still) is flagged, with when.
  rho(0, 0) = 1.0 + 2e-6;
  rho(1, 1) = -2e-6;
  r.nlevel_record.push_back(rho);
  const std::vector<std::string> w = study::nlevel_warnings(p, r);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("unphysical rho: population rho22 = -2e-06 at t = 2 fs, eigenvalue -0.", 0), 0u) << w[0];
  EXPECT_NE(study::nlevel_result_toml(p, r, 0.5).find("warnings = ["), std::string::npos);
}

}  // namespace
