# The front door: `make run` builds and starts Harlum, `make test` builds and runs every suite.
# Both install what is missing first (scripts/setup.sh, idempotent).
.PHONY: setup build run test bench sanitize clean

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh

run: build
	@bash scripts/run.sh

# The test build (scripts/test.sh) treats compiler warnings as errors.
test: setup
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

# The C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer, built in build-sanitize/.
sanitize: setup
	@bash scripts/sanitize.sh

clean:
	rm -rf build build-sanitize
