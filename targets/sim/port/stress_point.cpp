// The compiler's basic-block hook of image code built for the stress mode. It reaches the
// simulator when the program has one (weak reference); host programs that link image
// libraries without the simulator (tools, plain library tests) get a hook that does nothing.
extern "C" {

__attribute__((weak)) void vesk_sim_stress_point(void);

void __sanitizer_cov_trace_pc(void) {
    if(vesk_sim_stress_point != nullptr) vesk_sim_stress_point();
}

} // extern "C"
