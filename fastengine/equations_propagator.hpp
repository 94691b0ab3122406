// The fast twin of evolution::equations_propagator_ref for general baths.
//
// Each chunk of steps runs in one parallel region.  The elements are cut
// into contiguous tiles of about equal cost, one per thread, and the team
// works through the stages with teamsync::tile_scheduler: a tile's stage
// (its elements' derivative fused with their trial or final update) starts
// as soon as the tiles it reads have finished the stage before, and a late
// thread's tiles are taken over instead of waited for.  The two trial
// states alternate, so that no tile overwrites what another still reads.
//
// The element kernel works, as the program's fast kernel does, on slots
// split into their four real and four imaginary parts (one vector each),
// and reads compact link lists (each bath's up neighbours and weighted
// folded down neighbours in one list).  Every component goes through the
// reference's operations in the reference's order, so the results are
// value for value those of the plain propagator, whatever the number of
// threads and whichever thread computes a tile.
//
// A product with an operator whose imaginary (real) part is exactly zero
// leaves out the products with that part.  Those are zeros when the
// operand is finite, and adding a zero changes a sum at most in the sign
// of a zero result; so an element whose operands of such products are all
// finite and whose derivative has no zero component is exact, and any
// other element is computed again with every product formed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "evolution/general_equations.hpp"
#include "evolution/propagator.hpp"
#include "textout/array.hpp"
#include "teamsync/tile_scheduler.hpp"

namespace fastengine {

class equations_propagator final : public evolution::propagator {
 public:
  static constexpr std::int32_t chunk_steps = 100;
  // The least work (in 4x4 products per stage) a thread of the team gets:
  // small hierarchies run on fewer threads than offered.  (The tests lower
  // it to share small hierarchies out.)
  static constexpr std::int64_t min_cost_per_thread = 3000;

  // threads = 0: the OpenMP runtime's default team size; at most so many
  // threads that each has min_cost of work.  `equations` must outlive the
  // propagator.
  equations_propagator(const evolution::general_equations& equations, double ST, int threads = 0,
                       std::int64_t min_cost = min_cost_per_thread);
  void advance(evolution::hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

  // Tiles computed by a thread other than their owner, since construction.
  long takeovers() const { return takeovers_; }
  // Whether the operators have zero parts whose products are left out.
  bool leaves_out_zero_parts() const { return sparse_; }

 private:
  struct tiles {
    std::vector<std::int32_t> first;  // per tile: its first element; one more entry at the end
    teamsync::tile_graph graph;
  };
  // A superoperator split into columns: re[j][i] = Re M(i+1, j+1); kind as
  // in fastengine/rk4_kernel.hpp (real, imaginary or complex).
  struct split_superoperator {
    alignas(32) double re[4][4];
    alignas(32) double im[4][4];
    alignas(32) double neg_im[4][4];
    int kind;
  };
  static split_superoperator split_of(const double* packed);
  template <bool Sparse>
  bool element(const double* in, std::int32_t e, double* dr, double* di) const;
  void stage(int tile, std::uint32_t phase);
  const tiles& tiles_for(int team);
  static void work(void* context, int tile, std::uint32_t phase);

  const evolution::general_equations& equations_;
  double ST_;
  int threads_;
  std::int64_t min_cost_;
  std::vector<split_superoperator> down_ops_, up_ops_;
  split_superoperator self_op_{};
  bool sparse_ = false;  // whether any operator has a zero part to leave out
  std::vector<double> damping_re_, damping_im_;
  // Per element: its other down links (slot offset in doubles, n, term) ...
  std::vector<std::int64_t> down_begin_;
  std::vector<std::int32_t> down_slot_, down_term_;
  std::vector<double> down_n_;
  // ... and per (element, bath) the bath's sum: slots with their weights.
  std::vector<std::int64_t> sum_begin_;
  std::vector<std::int32_t> sum_slot_;  // offsets in doubles
  std::vector<double> sum_weight_;
  std::vector<std::int64_t> cost_prefix_;
  // The state and the work buffers in the split layout.
  textout::array<double> y_, trial_a_, trial_b_, k1_, k23_;
  std::vector<std::unique_ptr<tiles>> tiles_;  // by team size
  const tiles* current_ = nullptr;
  teamsync::tile_scheduler scheduler_;
  long takeovers_ = 0;
};

}  // namespace fastengine
