import type { ComponentProps, Ref } from 'react'
import { logoAddress } from '../../components/logo'
import { cn } from '../../lib/cn'

// The pieces both sign-in forms share: heading with its line, labelled field.

export function FormHeading({ title, children }: { title: string; children: string }) {
  return (
    <>
      <h1 className="font-display text-3xl font-medium text-fg-strong">{title}</h1>
      <p className="mt-2 mb-8 text-fg-muted">{children}</p>
    </>
  )
}

export function FieldLabel({ className, ...props }: ComponentProps<'label'>) {
  return <label className={cn('mb-1.5 block text-sm text-fg', className)} {...props} />
}

export function TextField({ className, ...props }: ComponentProps<'input'>) {
  return (
    <input
      className={cn(
        'selectable h-11 w-full rounded-brand border border-border-strong bg-surface px-3 text-fg-strong',
        'placeholder:text-fg-muted',
        className,
      )}
      {...props}
    />
  )
}

export function Logo() {
  return <img src={logoAddress} alt="" width={48} height={48} className="mb-8 size-12 rounded-brand bg-white p-[6px]" />
}

export type EmailFieldProps = {
  id: string
  email: string
  setEmail: (email: string) => void
  ref?: Ref<HTMLInputElement>
}

/** The e-mail field both forms share, focused when shown. */
export function EmailField({ id, email, setEmail, ref }: EmailFieldProps) {
  return (
    <>
      <FieldLabel htmlFor={id}>E-Mail</FieldLabel>
      <TextField
        ref={ref}
        id={id}
        type="email"
        autoComplete="username"
        autoFocus
        required
        value={email}
        onChange={(event) => setEmail(event.target.value)}
      />
    </>
  )
}
