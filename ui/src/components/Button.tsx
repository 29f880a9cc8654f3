import { cva, type VariantProps } from 'class-variance-authority'
import type { ComponentProps, ComponentType } from 'react'
import { cn } from '../lib/cn'

export const buttonVariants = cva(
  [
    'inline-flex h-10 items-center justify-center gap-2 rounded-brand px-4 text-sm',
    'transition-[background-color,scale,transform] duration-150 ease-brand',
    'active:scale-[0.98] disabled:pointer-events-none',
  ],
  {
    variants: {
      variant: {
        primary:
          'bg-accent font-medium text-accent-fg hover:bg-accent-hover disabled:bg-surface-2 disabled:text-fg-muted',
        secondary:
          'border border-border-strong bg-transparent text-fg-strong hover:bg-surface-2 disabled:text-fg-muted',
        ghost:
          'bg-transparent text-fg hover:bg-surface-2 hover:text-fg-strong disabled:text-fg-muted',
      },
    },
    defaultVariants: { variant: 'secondary' },
  },
)

export type ButtonIcon = ComponentType<{ size?: number; strokeWidth?: number; 'aria-hidden'?: boolean }>

export type ButtonProps = ComponentProps<'button'> &
  VariantProps<typeof buttonVariants> & {
    icon?: ButtonIcon
  }

export function Button({ variant, icon: Icon, className, type = 'button', children, ...props }: ButtonProps) {
  return (
    <button
      data-slot="button"
      data-variant={variant ?? 'secondary'}
      type={type}
      className={cn(buttonVariants({ variant }), className)}
      {...props}
    >
      {Icon && <Icon size={16} strokeWidth={2} aria-hidden />}
      {children}
    </button>
  )
}
