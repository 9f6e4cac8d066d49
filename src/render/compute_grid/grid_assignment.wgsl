// Assignment pass: one dispatch per point, in index order (workgroup id x is
// the point). Each point takes its cheapest free cell, the lowest index among
// equal costs; a point with no cost below 1e38 (all not a number) takes cell 0.
// 256 lanes scan the cells in strides and reduce, so no invocation loops for
// long (software rasterisers cap loop iterations per invocation).
struct GridParams {
    point_count: u32,
    cell_count: u32,
    width: u32,
    height: u32,
}

const LANES: u32 = 256u;
const NO_CELL: u32 = 0xffffffffu;

@group(0) @binding(0) var<storage, read> costs: array<f32>;
@group(0) @binding(1) var<storage, read_write> used: array<u32>;
@group(0) @binding(2) var<storage, read_write> assignments: array<vec2<f32>>;
@group(0) @binding(3) var<uniform> params: GridParams;

var<workgroup> lane_cost: array<f32, LANES>;
var<workgroup> lane_cell: array<u32, LANES>;

// Whether candidate (cost, cell) beats the current one.
fn better(cost: f32, cell: u32, best_cost: f32, best_cell: u32) -> bool {
    if (cell == NO_CELL) {
        return false;
    }
    if (best_cell == NO_CELL) {
        return true;
    }
    return cost < best_cost || (cost == best_cost && cell < best_cell);
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(workgroup_id) group: vec3<u32>, @builtin(local_invocation_index) lane: u32) {
    let point = group.x;
    if (point >= params.point_count) {
        return;
    }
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

    for (var stride = LANES / 2u; stride > 0u; stride = stride / 2u) {
        if (lane < stride) {
            let other = lane + stride;
            if (better(lane_cost[other], lane_cell[other], lane_cost[lane], lane_cell[lane])) {
                lane_cost[lane] = lane_cost[other];
                lane_cell[lane] = lane_cell[other];
            }
        }
        workgroupBarrier();
    }

    if (lane == 0u) {
        var cell = lane_cell[0];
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
}
