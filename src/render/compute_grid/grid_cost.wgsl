// Cost pass: the squared distance of every point to every cell position.
struct GridParams {
    point_count: u32,
    cell_count: u32,
    width: u32,
    height: u32,
}

@group(0) @binding(0) var<storage, read> points: array<vec2<f32>>;
@group(0) @binding(1) var<storage, read_write> costs: array<f32>;
@group(0) @binding(2) var<uniform> params: GridParams;

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let point = id.x;
    let cell = id.y;
    if (point >= params.point_count || cell >= params.cell_count) {
        return;
    }
    let column = cell % params.width;
    let row = cell / params.width;
    let position = vec2<f32>(
        f32(column) / f32(max(params.width - 1u, 1u)),
        f32(row) / f32(max(params.height - 1u, 1u)),
    );
    let d = points[point] - position;
    costs[point * params.cell_count + cell] = d.x * d.x + d.y * d.y;
}
