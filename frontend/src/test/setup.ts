import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits end when their condition holds; the deadline only matters on a machine busy with other
// builds, where a second is not enough for a render and its answers.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  delete window.__HARLUM__;
  sessionStorage.clear();
});
