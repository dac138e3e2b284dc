# The run command's build (sourced, with $root set): what scripts/run.sh
# builds to run the service, and how. scripts/setup.sh builds there too, and
# the plain build of scripts/test.sh is this one (the same folder, options and
# targets), so a change that breaks the run command's build fails the test
# command, and the tests run against the service as the run command runs it.
# CMake's default build type (RelWithDebInfo: -O2 and line tables, so stack
# traces and profiles name file and line), warnings as errors.
run_build_dir="$root/build"
run_build_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTO_WERROR=ON -DZENTO_SANITIZER=)
# The targets scripts/run.sh needs: the service alone.
run_build_targets=(zento_exe)

# configure_run_build: configures the folder so (the options given win over
# those of a folder configured otherwise before).
configure_run_build() {
  cmake -S "$root" -B "$run_build_dir" "${run_build_options[@]}"
}
