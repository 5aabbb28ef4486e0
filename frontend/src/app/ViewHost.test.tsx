import { Suspense, useEffect } from "react";
import { render, screen } from "@testing-library/react";
import type { ViewContext } from "./context";
import { onDemand } from "./ViewHost";

const ctx = {} as ViewContext;
const Notes = () => <p data-testid="notes">notes</p>;

/** A loader whose answers the test hands out one at a time. */
function heldLoader() {
  const calls: { resolve: () => void; reject: (e: Error) => void }[] = [];
  const load = () =>
    new Promise<typeof Notes>((resolve, reject) => calls.push({ resolve: () => resolve(Notes), reject }));
  return { load, calls };
}

function show(view: ReturnType<typeof onDemand>) {
  const View = view.component();
  return render(
    <Suspense fallback={<p data-testid="waiting" />}>
      <View ctx={ctx} />
    </Suspense>,
  );
}

describe("views loaded on demand", () => {
  test("the first showing waits for the code, fetched once however often it is asked for", async () => {
    const { load, calls } = heldLoader();
    const view = onDemand(load);
    show(view);
    const prefetched = view.prefetch();
    expect(screen.getByTestId("waiting")).toBeTruthy();
    expect(calls).toHaveLength(1);
    calls[0].resolve();
    await prefetched;
    expect(await screen.findByTestId("notes")).toBeTruthy();
    expect(calls).toHaveLength(1);
  });

  test("a prefetched view renders in the first frame, with no empty panel before it", async () => {
    const { load, calls } = heldLoader();
    const view = onDemand(load);
    const prefetched = view.prefetch();
    calls[0].resolve();
    await prefetched;
    show(view);
    expect(screen.queryByTestId("waiting")).toBeNull();
    expect(screen.getByTestId("notes")).toBeTruthy();
  });

  test("a view shown before its code arrived stays the one mounted once the code is in", async () => {
    let mounts = 0;
    const Counted = () => {
      useEffect(() => void (mounts += 1), []);
      return <p data-testid="counted" />;
    };
    let resolve = () => {};
    const view = onDemand(() => new Promise((r) => (resolve = () => r(Counted))));
    const { rerender } = show(view);
    resolve();
    await screen.findByTestId("counted");
    const View = view.component();
    rerender(
      <Suspense fallback={<p data-testid="waiting" />}>
        <View ctx={ctx} />
      </Suspense>,
    );
    expect(screen.getByTestId("counted")).toBeTruthy();
    expect(mounts).toBe(1);
  });

  test("a fetch that failed is tried again when the view is shown", async () => {
    const { load, calls } = heldLoader();
    const view = onDemand(load);
    const prefetched = view.prefetch();
    calls[0].reject(new Error("the chunk could not be read"));
    await expect(prefetched).rejects.toThrow("the chunk could not be read");
    show(view);
    expect(calls).toHaveLength(2);
    calls[1].resolve();
    expect(await screen.findByTestId("notes")).toBeTruthy();
  });
});
