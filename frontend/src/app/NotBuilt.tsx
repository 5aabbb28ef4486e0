/** The plain panel a view shows until its feature is built. */
export function NotBuilt({ title, transparent = false }: { title: string; transparent?: boolean }) {
  return (
    <section className={transparent ? "not-built not-built-bare" : "not-built"} data-testid="not-built">
      <h2>{title}</h2>
      <p>This part of Harlum is not built yet.</p>
    </section>
  );
}
