import { render, screen } from '@testing-library/react'
import { createRef } from 'react'
import { Download } from 'lucide-react'
import { describe, expect, it, vi } from 'vitest'
import { AutomationIcon } from './AutomationIcon'
import { Button } from './Button'
import { Notice } from './Notice'
import { Spinner } from './Spinner'

function classesOf(element: Element): string[] {
  return (element.getAttribute('class') ?? '').split(/\s+/).filter(Boolean)
}

describe('Button', () => {
  it('is a secondary button of type "button" without a variant', () => {
    render(<Button>Weiter</Button>)
    const button = screen.getByRole('button', { name: 'Weiter' })
    expect(button.getAttribute('type')).toBe('button')
    expect(button.dataset.slot).toBe('button')
    expect(button.dataset.variant).toBe('secondary')
    expect(classesOf(button)).toEqual(expect.arrayContaining(['border', 'border-border-strong', 'text-fg-strong']))
  })

  it('keeps the type its caller gives', () => {
    render(<Button type="submit">Anmelden</Button>)
    expect(screen.getByRole('button').getAttribute('type')).toBe('submit')
  })

  it.each([
    ['primary', ['bg-accent', 'text-accent-fg', 'font-medium', 'hover:bg-accent-hover'], ['border']],
    ['secondary', ['border', 'border-border-strong', 'text-fg-strong', 'bg-transparent', 'hover:bg-surface-2'], []],
    ['ghost', ['text-fg', 'bg-transparent', 'hover:bg-surface-2', 'hover:text-fg-strong'], ['border']],
  ] as const)('draws the %s variant', (variant, present, absent) => {
    render(<Button variant={variant}>Los</Button>)
    const classes = classesOf(screen.getByRole('button'))
    expect(classes).toEqual(expect.arrayContaining([...present]))
    for (const name of absent) expect(classes).not.toContain(name)
    expect(classes).toEqual(
      expect.arrayContaining(['inline-flex', 'h-10', 'px-4', 'gap-2', 'rounded-brand', 'text-sm', 'ease-brand']),
    )
  })

  it.each([
    ['primary', ['disabled:bg-surface-2', 'disabled:text-fg-muted']],
    ['secondary', ['disabled:text-fg-muted']],
    ['ghost', ['disabled:text-fg-muted']],
  ] as const)('a disabled %s button is muted and takes no pointer input', (variant, disabledLook) => {
    const onClick = vi.fn()
    render(
      <Button variant={variant} disabled onClick={onClick}>
        Los
      </Button>,
    )
    const button = screen.getByRole('button') as HTMLButtonElement
    expect(button.disabled).toBe(true)
    expect(classesOf(button)).toEqual(
      expect.arrayContaining([...disabledLook, 'disabled:pointer-events-none', 'active:scale-[0.98]']),
    )
    button.click()
    expect(onClick).not.toHaveBeenCalled()
  })

  it.each([
    ['a lower height', 'h-8', 'h-10'],
    ['a greater height', 'h-11', 'h-10'],
    ['wider side padding', 'px-6', 'px-4'],
    ['narrower side padding', 'px-3', 'px-4'],
    ['content aligned to the start', 'justify-start', 'justify-center'],
    ['another radius', 'rounded-full', 'rounded-brand'],
    ['another text colour', 'text-danger', 'text-fg-strong'],
  ])("lets the caller's class win for %s", (_case, callerClass, replaced) => {
    render(<Button className={callerClass}>Los</Button>)
    const classes = classesOf(screen.getByRole('button'))
    expect(classes).toContain(callerClass)
    expect(classes).not.toContain(replaced)
  })

  it('adds caller classes that set other properties', () => {
    render(<Button className="mt-4 w-full">Los</Button>)
    expect(classesOf(screen.getByRole('button'))).toEqual(expect.arrayContaining(['mt-4', 'w-full', 'h-10', 'px-4']))
  })

  it('puts the icon first, at 16 px with stroke 2, hidden from assistive technology', () => {
    render(
      <Button variant="primary" icon={Download}>
        Jetzt aktualisieren
      </Button>,
    )
    const button = screen.getByRole('button', { name: 'Jetzt aktualisieren' })
    const icon = button.firstElementChild as SVGElement
    expect(icon.tagName.toLowerCase()).toBe('svg')
    expect(icon.getAttribute('width')).toBe('16')
    expect(icon.getAttribute('stroke-width')).toBe('2')
    expect(icon.getAttribute('aria-hidden')).toBe('true')
    expect(button.textContent).toBe('Jetzt aktualisieren')
  })

  it('hands every other property and the ref to the button element', () => {
    const ref = createRef<HTMLButtonElement>()
    const onClick = vi.fn()
    render(
      <Button ref={ref} id="run" aria-label="Ausführen" aria-describedby="help" onClick={onClick}>
        <Spinner />
      </Button>,
    )
    const button = screen.getByRole('button', { name: 'Ausführen' })
    expect(ref.current).toBe(button)
    expect(button.id).toBe('run')
    expect(button.getAttribute('aria-describedby')).toBe('help')
    button.click()
    expect(onClick).toHaveBeenCalledOnce()
  })
})

describe('Notice', () => {
  it.each([
    ['danger', 'alert'],
    ['warning', 'status'],
    ['success', 'status'],
  ] as const)('a %s notice has the role %s and the tone colours', (tone, role) => {
    render(<Notice tone={tone}>Hinweis</Notice>)
    const notice = screen.getByRole(role)
    expect(notice.textContent).toBe('Hinweis')
    expect(notice.dataset.slot).toBe('notice')
    expect(classesOf(notice)).toEqual(
      expect.arrayContaining([
        'selectable',
        'rounded-brand',
        'border',
        'px-4',
        'py-3',
        'text-sm',
        `text-${tone}`,
        `bg-${tone}-bg`,
        `border-${tone}/30`,
      ]),
    )
  })

  it("lets the caller's classes win and passes other properties on", () => {
    render(
      <Notice tone="danger" className="flex-1 px-2" id="error">
        Fehler
      </Notice>,
    )
    const notice = screen.getByRole('alert')
    expect(notice.id).toBe('error')
    expect(classesOf(notice)).toEqual(expect.arrayContaining(['flex-1', 'px-2']))
    expect(classesOf(notice)).not.toContain('px-4')
  })
})

describe('AutomationIcon', () => {
  it.each([
    ['table', 'lucide-table-2'],
    ['bolt', 'lucide-zap'],
    ['file', 'lucide-file-text'],
    ['folder', 'lucide-folder'],
    ['mail', 'lucide-mail'],
    ['rocket', 'lucide-zap'],
    ['', 'lucide-zap'],
    ['constructor', 'lucide-zap'],
    [null, 'lucide-zap'],
    [undefined, 'lucide-zap'],
  ])('draws %j as %s', (name, iconClass) => {
    const { container } = render(<AutomationIcon name={name} />)
    const icon = container.querySelector('svg')!
    expect(classesOf(icon)).toContain(iconClass)
  })

  it('is 20 px by default with stroke 1.75 in the text colour, hidden from assistive technology', () => {
    const { container } = render(<AutomationIcon name="mail" />)
    const icon = container.querySelector('svg')!
    expect(icon.getAttribute('width')).toBe('20')
    expect(icon.getAttribute('height')).toBe('20')
    expect(icon.getAttribute('stroke-width')).toBe('1.75')
    expect(icon.getAttribute('stroke')).toBe('currentColor')
    expect(icon.getAttribute('fill')).toBe('none')
    expect(icon.getAttribute('aria-hidden')).toBe('true')
  })

  it('takes its size from the caller', () => {
    const { container } = render(<AutomationIcon name="table" size={32} />)
    expect(container.querySelector('svg')!.getAttribute('width')).toBe('32')
  })
})

describe('Spinner', () => {
  it.each([
    [undefined, '16px'],
    [24, '24px'],
  ])('with size %s is %s square, turning, hidden from assistive technology', (size, expected) => {
    const { container } = render(<Spinner size={size} />)
    const spinner = container.firstElementChild as HTMLElement
    expect(spinner.style.width).toBe(expected)
    expect(spinner.style.height).toBe(expected)
    expect(spinner.getAttribute('aria-hidden')).toBe('true')
    expect(classesOf(spinner)).toEqual(
      expect.arrayContaining(['inline-block', 'animate-spin', 'rounded-full', 'border-2', 'border-current', 'border-t-transparent']),
    )
  })
})
