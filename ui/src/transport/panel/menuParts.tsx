/* Pieces of the transport panel's menus: submenus, radio lists and checkable entries. */
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import { For, Show, type JSX } from "solid-js";

const Check = () => <DropdownMenu.ItemIndicator class="menu__check">✓</DropdownMenu.ItemIndicator>;

/** A submenu entry; `hint` is the text at its right. */
export function Sub(props: { label: string; hint?: string; children: JSX.Element }) {
  return (
    <DropdownMenu.Sub overlap gutter={4}>
      <DropdownMenu.SubTrigger class="menu__item menu__sub-trigger">
        {props.label}
        <Show when={props.hint !== undefined}>
          <span class="menu__hint">{props.hint}</span>
        </Show>
        <span class="menu__arrow">▸</span>
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent class="menu menu--sub">{props.children}</DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}

/**
 * Radio entries; choosing one closes the menu. Every choice acts, the chosen
 * entry too (a port that did not open is retried, random pans are renewed),
 * so the action hangs on each entry rather than on the group's change. A
 * separator may follow the first entry.
 */
export function Radio<T extends string>(props: {
  value: T;
  options: [T, string][];
  separatorAfterFirst?: boolean;
  onChoose(value: T): void;
}) {
  return (
    <DropdownMenu.RadioGroup value={props.value}>
      <For each={props.options}>
        {([value, label], i) => (
          <>
            <DropdownMenu.RadioItem
              class="menu__item"
              value={value}
              closeOnSelect
              onSelect={() => props.onChoose(value)}
            >
              <DropdownMenu.ItemLabel>{label}</DropdownMenu.ItemLabel>
              <Check />
            </DropdownMenu.RadioItem>
            <Show when={props.separatorAfterFirst && i() === 0}>
              <DropdownMenu.Separator class="menu__separator" />
            </Show>
          </>
        )}
      </For>
    </DropdownMenu.RadioGroup>
  );
}

/** A checkable entry; choosing it closes the menu. */
export function Toggle(props: { label: string; checked: boolean; disabled?: boolean; onChange(): void }) {
  return (
    <DropdownMenu.CheckboxItem
      class="menu__item"
      checked={props.checked}
      disabled={props.disabled}
      data-disabled={props.disabled ? "" : undefined}
      closeOnSelect
      onChange={() => props.onChange()}
    >
      <DropdownMenu.ItemLabel>{props.label}</DropdownMenu.ItemLabel>
      <Check />
    </DropdownMenu.CheckboxItem>
  );
}

/** A plain entry with an optional text at its right. */
export function Entry(props: { label: string; hint?: string; onSelect(): void }) {
  return (
    <DropdownMenu.Item class="menu__item" onSelect={() => props.onSelect()}>
      <DropdownMenu.ItemLabel>{props.label}</DropdownMenu.ItemLabel>
      <Show when={props.hint !== undefined}>
        <span class="menu__hint">{props.hint}</span>
      </Show>
    </DropdownMenu.Item>
  );
}
