// Assignment pass. Points take cells greedily in index order: each its
// cheapest free cell, the lowest index among equal costs; a point with no
// cost below 1e38 (all not a number) takes cell 0.
//
// 64 lanes scan the cells in strides; lane 0 picks the winner among them. Dispatches run
// one after another, dispatch k (workgroup id x = k) assigning points
// [k * P, (k + 1) * P), with P from points_per_dispatch: software rasterisers
// stop an invocation's loops after 65,535 iterations in all, so P keeps the
// iterations of one invocation under LOOP_BUDGET. The host computes P with the
// same formula (compute_grid.cpp).
struct GridParams {
    point_count: u32,
    cell_count: u32,
    width: u32,
    height: u32,
}

const LANES: u32 = 64u;
const LOOP_BUDGET: u32 = 32768u;
const NO_CELL: u32 = 0xffffffffu;

@group(0) @binding(0) var<storage, read> costs: array<f32>;
@group(0) @binding(1) var<storage, read_write> used: array<u32>;
@group(0) @binding(2) var<storage, read_write> assignments: array<vec2<f32>>;
@group(0) @binding(3) var<uniform> params: GridParams;

var<workgroup> lane_cost: array<f32, LANES>;
var<workgroup> lane_cell: array<u32, LANES>;

fn points_per_dispatch(cell_count: u32) -> u32 {
    // Scan iterations, the winner's pick and the point loop itself, per point.
    let per_point = (cell_count + LANES - 1u) / LANES + LANES + 2u;
    return max(LOOP_BUDGET / per_point, 1u);
}

// Whether candidate (cost, cell) beats the current best.
fn better(cost: f32, cell: u32, best_cost: f32, best_cell: u32) -> bool {
    if (cell == NO_CELL) {
        return false;
    }
    if (best_cell == NO_CELL) {
        return true;
    }
    return cost < best_cost || (cost == best_cost && cell < best_cell);
}

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(workgroup_id) group: vec3<u32>, @builtin(local_invocation_index) lane: u32) {
    let per_dispatch = points_per_dispatch(params.cell_count);
    let first = group.x * per_dispatch;
    let last = min(first + per_dispatch, params.point_count);
    for (var point = first; point < last; point = point + 1u) {
        let row_start = point * params.cell_count;
        var best_cell = NO_CELL;
        var best_cost = 1e38;
        for (var cell = lane; cell < params.cell_count; cell = cell + LANES) {
            if (used[cell] != 0u) {
                continue;
            }
            let cost = costs[row_start + cell];
            if (cost < best_cost) {
                best_cell = cell;
                best_cost = cost;
            }
        }
        lane_cost[lane] = best_cost;
        lane_cell[lane] = best_cell;
        workgroupBarrier();

        // Lane 0 picks the winner: fewer barriers than a tree reduction,
        // which costs more than 64 comparisons where barriers are emulated.
        if (lane == 0u) {
            var cell = NO_CELL;
            var cost = 1e38;
            for (var other = 0u; other < LANES; other = other + 1u) {
                if (better(lane_cost[other], lane_cell[other], cost, cell)) {
                    cost = lane_cost[other];
                    cell = lane_cell[other];
                }
            }
            if (cell == NO_CELL) {
                cell = 0u;
            }
            used[cell] = 1u;
            var x = 0.0;
            var y = 0.0;
            if (params.width > 1u) {
                x = f32(cell % params.width) / f32(params.width - 1u);
            }
            if (params.height > 1u) {
                y = f32(cell / params.width) / f32(params.height - 1u);
            }
            assignments[point] = vec2<f32>(x, y);
        }
        // The next point's scan sees this cell taken.
        storageBarrier();
        workgroupBarrier();
    }
}
