import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { LocalApiCard, maskToken } from "./LocalApiCard";

const TOKEN = "hl-0123456789abcdef0123456789abcdef";
let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});

test("the token and the examples stay masked until revealed; the buttons apply and show the answer", async () => {
  let status = { enabled: false, port: 7331, running: null as number | null, token: "" };
  shell.commands.api_status = () => status;
  shell.commands.api_apply = (args) => {
    status = { enabled: args.enabled as boolean, port: args.port as number, running: args.enabled ? (args.port as number) : null, token: args.regenerate ? TOKEN.replace("0123", "9999") : TOKEN };
    return status;
  };
  render(<LocalApiCard />);
  await screen.findByText("Off");
  fireEvent.change(screen.getByRole("spinbutton"), { target: { value: "8123" } });
  fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
  await screen.findByText("On 127.0.0.1:8123");
  expect(shell.calls.at(-1)).toMatchObject({ command: "api_apply", args: { enabled: true, port: 8123, regenerate: false } });

  const field = screen.getByTestId("api-token") as HTMLInputElement;
  expect(field.value).toBe(maskToken(TOKEN));
  expect(field.value).toMatch(/^hl-•{28}cdef$/);
  expect(screen.getByTestId("api-examples").textContent).not.toContain(TOKEN);
  expect(screen.getByTestId("api-examples").textContent).toContain("http://127.0.0.1:8123/v1/chat/completions");
  // a copied example carries the real token, so it works when pasted
  const copied: string[] = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
  fireEvent.click(screen.getAllByTestId("api-example-copy")[1]);
  await waitFor(() => expect(copied).toHaveLength(1));
  expect(copied[0]).toMatch(/^curl http:\/\/127\.0\.0\.1:8123\/v1\/chat\/completions /);
  expect(copied[0]).toContain(`Authorization: Bearer ${TOKEN}`);

  fireEvent.click(screen.getByRole("button", { name: "Reveal" }));
  expect(field.value).toBe(TOKEN);
  expect(screen.getByTestId("api-examples").textContent).toContain(`Authorization: Bearer ${TOKEN}`);

  fireEvent.click(screen.getByRole("button", { name: "New token" }));
  await waitFor(() => expect(field.value).toBe(TOKEN.replace("0123", "9999")));
  expect(shell.calls.at(-1)).toMatchObject({ command: "api_apply", args: { enabled: true, port: 8123, regenerate: true } });
});

test("a failure shows the core's text", async () => {
  shell.commands.api_status = () => ({ enabled: false, port: 7331, running: null, token: "" });
  shell.commands.api_apply = () => {
    throw new Error("port 7331 is busy: Address already in use");
  };
  render(<LocalApiCard />);
  fireEvent.click(await screen.findByRole("button", { name: "Turn on" }));
  expect((await screen.findByRole("alert")).textContent).toBe("Port 7331 is busy: another program is using it.");
  expect(screen.getByText("Off")).toBeTruthy();
});

test("a switch left on by a start that failed elsewhere shows as not running, with the reason and both ways on", async () => {
  let status = { enabled: true, port: 7331, running: null as number | null, token: TOKEN, error: "port 7331 is busy: Address already in use" as string | null };
  shell.commands.api_status = () => status;
  shell.commands.api_apply = (args) => {
    status = { enabled: args.enabled as boolean, port: 7331, running: args.enabled ? 7331 : null, token: TOKEN, error: null };
    return status;
  };
  const toast = vi.fn();
  render(<LocalApiCard toast={toast} />);
  await screen.findByText("Not running");
  expect(screen.queryByText("Off")).toBeNull();
  expect(screen.getByTestId("api-failure").textContent).toBe("Port 7331 is busy: another program is using it.");
  fireEvent.click(screen.getByRole("button", { name: "Turn off" }));
  await screen.findByText("Off");
  expect(shell.calls.at(-1)).toMatchObject({ command: "api_apply", args: { enabled: false } });
  expect(screen.queryByTestId("api-failure")).toBeNull();
  expect(screen.queryByRole("button", { name: "Turn off" })).toBeNull();
  expect(toast).not.toHaveBeenCalled();
});

test("a start that fails from the card leaves it showing what is so: not running, and why, once", async () => {
  let status = { enabled: false, port: 7331, running: null as number | null, token: "", error: null as string | null };
  shell.commands.api_status = () => status;
  shell.commands.api_apply = () => {
    status = { ...status, enabled: true, error: "port 7331 is busy: Address already in use" };
    throw new Error(status.error!);
  };
  const toast = vi.fn();
  render(<LocalApiCard toast={toast} />);
  fireEvent.click(await screen.findByRole("button", { name: "Turn on" }));
  await screen.findByText("Not running");
  expect(screen.getByTestId("api-failure").textContent).toBe("Port 7331 is busy: another program is using it.");
  expect(toast).not.toHaveBeenCalled();
  expect(screen.getByRole("button", { name: "Turn on" })).toBeTruthy();
  expect(screen.getByRole("button", { name: "Turn off" })).toBeTruthy();
});
