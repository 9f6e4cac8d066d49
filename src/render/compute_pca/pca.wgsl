// PCA projection: one invocation per point, centred features onto the first
// two component rows, each axis normalised to [-1, 1].
struct PcaParams {
    point_count: u32,
    feature_dim: u32,
    target_dim: u32,
    pad: u32,
}

struct NormParams {
    min_x: f32,
    span_x: f32,
    min_y: f32,
    span_y: f32,
}

@group(0) @binding(0) var<storage, read> features: array<f32>;
@group(0) @binding(1) var<storage, read> means: array<f32>;
@group(0) @binding(2) var<storage, read> components: array<f32>;
@group(0) @binding(3) var<storage, read_write> output: array<vec2<f32>>;
@group(0) @binding(4) var<uniform> params: PcaParams;
@group(0) @binding(5) var<uniform> norm: NormParams;

@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    if (i >= params.point_count) {
        return;
    }
    let dim = params.feature_dim;
    let row = i * dim;
    var x = 0.0;
    var y = 0.0;
    for (var k = 0u; k < dim; k = k + 1u) {
        let centred = features[row + k] - means[k];
        if (params.target_dim > 0u) {
            x = x + centred * components[k];
        }
        if (params.target_dim > 1u) {
            y = y + centred * components[dim + k];
        }
    }
    let nx = clamp(2.0 * (x - norm.min_x) / max(norm.span_x, 1e-6) - 1.0, -1.0, 1.0);
    var ny = 0.0;
    if (params.target_dim > 1u) {
        ny = clamp(2.0 * (y - norm.min_y) / max(norm.span_y, 1e-6) - 1.0, -1.0, 1.0);
    }
    output[i] = vec2<f32>(nx, ny);
}
